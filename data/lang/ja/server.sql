-- Message texts of the server node (Japanese).
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (100, 'パフォーマンス データを収集しています。十分なサンプルがそろうとサーバーの分析が始まります。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (101, 'パフォーマンス データを収集しています。このサーバーの一部のデバイスのパフォーマンスは判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (110, 'サーバーのパフォーマンスは正常です。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (120, 'このサーバーの 1 つ以上のサブシステムにパフォーマンスの警告があります。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (121, 'サーバーのパフォーマンスは正常ですが、一部のデバイスのパフォーマンスは判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (122, 'このサーバーの 1 つ以上のサブシステムにパフォーマンスの警告があります。一部のデバイスのパフォーマンスは判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (130, 'このサーバーの 1 つ以上のサブシステムがパフォーマンスのボトルネックになっています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (131, 'このサーバーの 1 つ以上のサブシステムがパフォーマンスのボトルネックになっています。一部のデバイスのパフォーマンスは判定できません。');
INSERT INTO Action_Message (Message_Id, Message) VALUES (100, '分析に必要なサンプルが収集されるまでお待ちください。');
INSERT INTO Action_Message (Message_Id, Message) VALUES (120, 'パフォーマンスを判定できないサブシステムを確認してください。分析の対象はパフォーマンスが判定できるデバイスだけです。');
INSERT INTO Action_Message (Message_Id, Message) VALUES (130, 'プロセッサ サブシステムを確認してください。このサーバーで最も高いステータスです。');
INSERT INTO Action_Message (Message_Id, Message) VALUES (131, 'メモリ サブシステムを確認してください。このサーバーで最も高いステータスです。');
INSERT INTO Action_Message (Message_Id, Message) VALUES (132, 'ネットワーク サブシステムを確認してください。このサーバーで最も高いステータスです。');
INSERT INTO Action_Message (Message_Id, Message) VALUES (133, 'ストレージ サブシステムを確認してください。このサーバーで最も高いステータスです。');
INSERT INTO Action_Message (Message_Id, Message) VALUES (134, 'PCI サブシステムを確認してください。このサーバーで最も高いステータスです。');
INSERT INTO Action_Message (Message_Id, Message) VALUES (135, '最も高いステータスを共有している各サブシステムを確認してください。');
