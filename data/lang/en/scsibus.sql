-- Analysis messages of the SCSI buses of array and SCSI controllers
-- (English). The buses set no action message numbers.
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4300, 'SCSI bus performance data is being collected; the analysis starts when enough samples are held.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4301, 'SCSI bus performance data is being collected, but the performance of one or more drives on this bus cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4302, 'The performance of this SCSI bus cannot be determined: one or more drives on it are failed or do not report their performance.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4310, 'SCSI bus utilization is normal (below 60 percent).');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4320, 'SCSI bus utilization is high (60 to 70 percent). Consider moving drives to another bus.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4330, 'The SCSI bus is a bottleneck (utilization 70 percent or more). Move drives to another bus or controller.');
