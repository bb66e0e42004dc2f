-- Message texts of the processor node (English).
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (1000, 'Processor performance is not known yet: fewer samples have been collected than the analysis needs.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (1012, 'Average processor utilization is normal (75% or less).');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (1021, 'Average processor utilization is high (above 75%, up to 90%).');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (1030, 'Average processor utilization is above 90%: the processors are a bottleneck.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (1030, 'Find the processes that use the most processor time and move or reschedule them, or add or upgrade processors.');
