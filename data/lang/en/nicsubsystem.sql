-- Analysis messages of the network subsystem node "Network Connections" (English).
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3000, 'Network performance is not analysed yet: the network metrics do not hold a full history of samples.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3011, 'No active network port is connected to a network, so there is no network load to analyse.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3012, 'All active network ports are operating within normal utilization.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3026, 'At least one network port is running at a high utilization.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3030, 'At least one network port is a bottleneck: its utilization is very high.');
