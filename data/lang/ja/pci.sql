-- Message texts of the PCI subsystem and the PCI buses (Japanese).
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6000, 'PCI バスのパフォーマンスはまだ不明です。分析に必要な数のサンプルが収集されていません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6011, 'すべての PCI バスは正常に動作しています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6022, '使用率の高い PCI バスがあります（平均使用率 60% 以上、75% 未満）。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6030, 'ボトルネックになっている PCI バスがあります（平均使用率 75% 以上）。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6200, 'この PCI バスのパフォーマンスはまだ不明です。分析に必要な数のサンプルが収集されていません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6201, 'この PCI バスの動作速度を判別できないため、使用率は分析されません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6202, 'この PCI バスに不明なデバイスがあるため、バスの使用率は分析されません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6203, 'この PCI バスの動作速度を判別できず、不明なデバイスもあるため、バスの使用率は分析されません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6210, 'この PCI バスの平均使用率は正常です（60% 未満）。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6211, 'この PCI バスの平均使用率は正常です（60% 未満）。負荷が不明なデバイスがあり、その負荷は含まれていません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6220, 'この PCI バスの平均使用率が高くなっています（60% 以上、75% 未満）。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6221, 'この PCI バスの平均使用率は 60% 以上、75% 未満です。負荷が不明なデバイスがあり、その負荷は含まれていないため、高使用率とは判定されません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6230, 'この PCI バスの平均使用率が 75% 以上です。バスがボトルネックになっています。');
