-- Message texts shared by every device family (Japanese).
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (9999, '構成がロードされていません。');
INSERT INTO Action_Message (Message_Id, Message) VALUES (9999, '構成がロードされていません。');
