-- Message texts of the processor node (Japanese).
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (1000, 'プロセッサのパフォーマンスはまだ不明です。分析に必要な数のサンプルが収集されていません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (1012, 'プロセッサの平均使用率は正常です（75% 以下）。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (1021, 'プロセッサの平均使用率が高くなっています（75% 超、90% 以下）。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (1030, 'プロセッサの平均使用率が 90% を超えています。プロセッサがボトルネックになっています。');
INSERT INTO Action_Message (Message_Id, Message) VALUES (1030, 'プロセッサ時間を最も多く使用しているプロセスを特定して移動するか実行時刻を変更してください。またはプロセッサを増設またはアップグレードしてください。');
