-- Analysis messages of the array controllers, their drive arrays and the
-- drives outside the arrays (English). No action message numbers are set.
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4100, 'Array controller performance data is being collected; the analysis starts when enough samples are held.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4101, 'Array controller performance data is being collected, but the performance of one or more of its logical drives cannot be determined.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4102, 'The performance of this array controller cannot be determined: one or more of its logical drives are not mapped to a Windows physical disk or a drive is failed.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4111, 'Array controller performance is normal.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4121, 'A drive array or SCSI bus of this controller reports a warning.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4131, 'A drive array or SCSI bus of this controller is a bottleneck.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4400, 'Drive array performance data is being collected; the analysis starts when enough samples are held.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4401, 'The performance of this drive array cannot be determined: a logical drive is not mapped to a Windows physical disk, or a member drive is failed.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4410, 'Drive array performance is normal (average disk queue length below 2).');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4411, 'This drive is an online spare.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4412, 'This drive is not assigned to any array.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4420, 'The drives of this array are busy (average disk queue length 2 to 4). Consider adding drives to the array.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4430, 'The drive array is a bottleneck (average disk queue length 4 or more). Add drives to the array or move data to another array.');
-- Rampart logical drives (no level of their own).
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4600, 'The performance of this logical drive is known; its load is counted in its drive array.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4601, 'The performance of this logical drive cannot be determined: it is not mapped to a Windows physical disk.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4602, 'The performance of this logical drive cannot be determined: RAID 4 logical drives are not analysed.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4603, 'The performance of this logical drive cannot be determined: the logical drive is not in an OK state.');
