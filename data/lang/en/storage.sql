-- Analysis messages of the storage root (English). The storage node sets no
-- action message numbers; 9999 (configuration not loaded) is in base.sql.
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4000, 'Storage performance data is being collected; the storage analysis starts when enough samples are held.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4001, 'Storage performance data is being collected. One or more Windows physical disks cannot be traced to the supporting storage.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4002, 'Storage performance data is being collected. The performance of one or more storage controllers cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4003, 'Storage performance data is being collected. The performance of one or more storage controllers cannot be determined, and one or more Windows physical disks cannot be traced to the supporting storage.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4011, 'Storage performance is normal.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4023, 'One or more storage controllers report a warning.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4030, 'One or more storage controllers are a bottleneck.');
