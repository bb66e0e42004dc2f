-- Message texts of the PCI subsystem and the PCI buses (English).
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6000, 'PCI bus performance is not known yet: fewer samples have been collected than the analysis needs.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6011, 'All PCI buses are operating normally.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6022, 'At least one PCI bus is heavily used (average utilization 60% or more, below 75%).');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6030, 'At least one PCI bus is a bottleneck (average utilization 75% or more).');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6200, 'The performance of this PCI bus is not known yet: fewer samples have been collected than the analysis needs.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6201, 'The operating speed of this PCI bus cannot be determined, so its utilization is not analyzed.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6202, 'At least one device on this PCI bus is unknown, so the bus utilization is not analyzed.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6203, 'The operating speed of this PCI bus cannot be determined and at least one device on it is unknown, so the bus utilization is not analyzed.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6210, 'The average utilization of this PCI bus is normal (below 60%).');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6211, 'The average utilization of this PCI bus is normal (below 60%); the load of at least one device on it is not known and not included.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6220, 'The average utilization of this PCI bus is high (60% or more, below 75%).');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6221, 'The average utilization of this PCI bus is 60% or more, below 75%; the load of at least one device on it is not known and not included, so the bus is not reported as heavily used.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6230, 'The average utilization of this PCI bus is 75% or more: the bus is a bottleneck.');
