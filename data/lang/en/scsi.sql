-- Analysis messages of the SCSI host adapters (4200-4230) and their drives
-- (4500-4530) (English). The family sets no action message numbers.
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4200, 'SCSI controller performance data is being collected; the analysis starts when enough samples are held.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4201, 'SCSI controller performance data is being collected, but the performance of one or more of its drives cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4202, 'The performance of this SCSI controller cannot be determined: its drives and buses report no performance.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4211, 'SCSI controller performance is normal.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4220, 'One or more drives or buses of this SCSI controller report a warning.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4230, 'One or more drives or buses of this SCSI controller are a bottleneck.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4500, 'SCSI drive performance data is being collected; the analysis starts when enough samples are held.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4501, 'The SCSI drive has failed or its state is unknown, so its performance cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4502, 'The SCSI drive cannot be traced to a Windows physical disk, so its performance cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4510, 'SCSI drive performance is normal (average queue length 2 or less).');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4520, 'The SCSI drive''s average queue length is above 2: the drive is busy.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4530, 'The SCSI drive''s average queue length is above 4: the drive is a bottleneck.');
