-- Message texts shared by every device family (English).
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (9999, 'The configuration is not loaded.');
INSERT INTO Action_Message (Message_Id, Message) VALUES (9999, 'The configuration is not loaded.');
