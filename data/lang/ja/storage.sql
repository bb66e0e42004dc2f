-- ストレージルートの分析メッセージ(日本語)。ストレージノードは対処メッセージ番号を
-- 設定しない。9999(構成未読み込み)は base.sql にある。
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4000, 'ストレージのパフォーマンスデータを収集中です。十分なサンプルがそろうとストレージの分析を開始します。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4001, 'ストレージのパフォーマンスデータを収集中です。1 つ以上の Windows 物理ディスクを対応するストレージまで追跡できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4002, 'ストレージのパフォーマンスデータを収集中です。1 つ以上のストレージコントローラのパフォーマンスを判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4003, 'ストレージのパフォーマンスデータを収集中です。1 つ以上のストレージコントローラのパフォーマンスを判定できず、1 つ以上の Windows 物理ディスクを対応するストレージまで追跡できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4011, 'ストレージのパフォーマンスは正常です。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4023, '1 つ以上のストレージコントローラが警告状態です。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4030, '1 つ以上のストレージコントローラがボトルネックになっています。');
