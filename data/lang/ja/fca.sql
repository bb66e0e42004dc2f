-- Analysis messages of the Fibre Channel family (Japanese): host bus
-- adapters 5100-5130, enclosures 5202, logical drives 5302. The family sets
-- no action message numbers.
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5100, 'ホストバスアダプターの性能データを収集しています。十分なサンプルがそろうと分析を始めます。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5110, 'ホストバスアダプターの性能は正常です。リンクの使用率は容量の 60% 未満です。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5111, 'このホストバスアダプターの性能を判定できません。エージェントが報告していないか、リンク速度が不明です。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5120, 'ホストバスアダプターのリンク使用率が容量の 60% 以上です。アダプターが混雑しています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5130, 'ホストバスアダプターのリンク使用率が容量の 70% 以上です。アダプターがボトルネックです。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5202, 'エンクロージャーは論理ドライブの負荷を表示します。エンクロージャー自体は評価しません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (5302, '論理ドライブは Windows 物理ディスクの負荷を表示します。論理ドライブ自体は評価しません。');
