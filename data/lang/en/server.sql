-- Message texts of the server node (English).
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (100, 'Performance data is being collected; the server analysis starts when enough samples are held.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (101, 'Performance data is being collected; the performance of some devices of this server cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (110, 'Server performance is normal.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (120, 'One or more subsystems of this server show a performance warning.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (121, 'Server performance is normal, but the performance of some devices cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (122, 'One or more subsystems of this server show a performance warning; the performance of some devices cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (130, 'One or more subsystems of this server are a performance bottleneck.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (131, 'One or more subsystems of this server are a performance bottleneck; the performance of some devices cannot be determined.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (100, 'Wait until enough samples have been collected for the analysis.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (120, 'Check the subsystems whose performance cannot be determined; the analysis covers only the devices whose performance is known.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (130, 'Check the processor subsystem: it has the highest status of this server.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (131, 'Check the memory subsystem: it has the highest status of this server.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (132, 'Check the network subsystem: it has the highest status of this server.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (133, 'Check the storage subsystem: it has the highest status of this server.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (134, 'Check the PCI subsystem: it has the highest status of this server.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (135, 'Check each subsystem that shares the highest status of this server.');
