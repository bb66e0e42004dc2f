-- Analysis messages of the Fibre Channel family (English): host bus
-- adapters 5100-5130, enclosures 5202, logical drives 5302. The family sets
-- no action message numbers.
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5100, 'Host bus adapter performance data is being collected; the analysis starts when enough samples are held.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5110, 'Host bus adapter performance is normal: its link is used below 60% of its capacity.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5111, 'The performance of this host bus adapter cannot be determined: the agent does not report it, or its link speed is not known.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5120, 'The host bus adapter''s link is used at 60% or more of its capacity: the adapter is busy.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5130, 'The host bus adapter''s link is used at 70% or more of its capacity: the adapter is a bottleneck.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5202, 'The enclosure shows the load of its logical drives; it is not rated itself.');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5302, 'The logical drive shows the load of its Windows physical disk; it is not rated itself.');
