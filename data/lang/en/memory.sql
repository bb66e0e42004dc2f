-- Message texts of the memory node (English).
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2000, 'Memory performance is not known yet: fewer samples have been collected than the analysis needs.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2010, 'Paging is low (5 page reads per second or fewer): memory is sufficient.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2011, 'Paging is moderate (above 5, up to 7 page reads per second) with few hard page faults (15% or less).');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2020, 'Paging is moderate (above 5, up to 7 page reads per second) and hard page faults are rising (above 15%, up to 20%).');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2021, 'Paging is moderate with many hard page faults (above 20%), but available memory is still 20 MB or more.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2022, 'Paging is heavy (above 7 page reads per second) with up to 20% hard page faults; available memory is still 20 MB or more.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2023, 'Paging is heavy (above 7 page reads per second) with many hard page faults (above 20%); available memory is still 20 MB or more.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2030, 'Paging is moderate with many hard page faults (above 20%) and available memory is below 20 MB: memory is a bottleneck.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2031, 'Paging is heavy (above 7 page reads per second) and available memory is below 20 MB: memory is a bottleneck.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2032, 'Paging is heavy (above 7 page reads per second) with many hard page faults (above 20%) and available memory is below 20 MB: memory is a bottleneck.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (2030, 'Add physical memory, or reduce the memory that applications and services use.');
