-- Analysis messages of the ATA/IDE family (English): IDE controllers
-- 7000-7030, disk arrays 7100-7102, ATA disks 7200-7230, IDE channels
-- 7300-7330. The family sets no action message numbers.
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7000, 'IDE controller performance data is being collected; the analysis starts when enough samples are held.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7001, 'IDE controller performance data is being collected. The performance of one or more of its disks cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7002, 'The performance of one or more disks of this IDE controller cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7010, 'IDE controller performance is normal.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7020, 'One or more disks or channels of this IDE controller report a warning.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7030, 'One or more disks or channels of this IDE controller are a bottleneck.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7100, 'The disk array''s load is spread over its member disks.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7101, 'The disk array cannot be traced to a Windows physical disk, so its performance cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7102, 'The disk array is not in good state, so its performance cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7200, 'ATA disk performance data is being collected; the analysis starts when enough samples are held.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7201, 'The ATA disk has failed or its state is unknown, so its performance cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7202, 'The disk array of this ATA disk is not in good state, so the disk''s performance cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7203, 'The ATA disk cannot be traced to a Windows physical disk, so its performance cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7210, 'ATA disk performance is normal.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7211, 'The ATA disk is a spare.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7220, 'The ATA disk''s average queue length is above 2: the disk is busy.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7230, 'The ATA disk''s average queue length is above 4: the disk is a bottleneck.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7300, 'IDE channel performance data is being collected; the analysis starts when enough samples are held.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7302, 'The performance of one or more disks on this IDE channel cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7310, 'IDE channel performance is normal.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7320, 'The IDE channel''s average queue length is above 2: the channel is busy.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7330, 'The IDE channel''s average queue length is above 4: the channel is a bottleneck.');
