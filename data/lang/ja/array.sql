-- アレイコントローラ、ドライブアレイ、およびアレイに属さないドライブの分析メッセージ
-- (日本語)。対処メッセージ番号は設定しない。
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4100, 'アレイコントローラのパフォーマンスデータを収集中です。十分なサンプルがそろうと分析を開始します。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4101, 'アレイコントローラのパフォーマンスデータを収集中ですが、1 つ以上の論理ドライブのパフォーマンスを判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4102, 'このアレイコントローラのパフォーマンスを判定できません。1 つ以上の論理ドライブが Windows 物理ディスクに対応付けられていないか、ドライブが故障しています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4111, 'アレイコントローラのパフォーマンスは正常です。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4121, 'このコントローラのドライブアレイまたは SCSI バスが警告を報告しています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4131, 'このコントローラのドライブアレイまたは SCSI バスがボトルネックになっています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4400, 'ドライブアレイのパフォーマンスデータを収集中です。十分なサンプルがそろうと分析を開始します。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4401, 'このドライブアレイのパフォーマンスを判定できません。論理ドライブが Windows 物理ディスクに対応付けられていないか、メンバードライブが故障しています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4410, 'ドライブアレイのパフォーマンスは正常です(平均ディスクキュー長 2 未満)。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4411, 'このドライブはオンラインスペアです。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4412, 'このドライブはどのアレイにも割り当てられていません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4420, 'このアレイのドライブの負荷が高くなっています(平均ディスクキュー長 2~4)。アレイへのドライブの追加を検討してください。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4430, 'ドライブアレイがボトルネックになっています(平均ディスクキュー長 4 以上)。アレイにドライブを追加するか、データを別のアレイに移してください。');
-- Rampart 論理ドライブ(独自のレベルなし)。
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4600, 'この論理ドライブのパフォーマンスは判明しています。負荷はドライブアレイで集計されます。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4601, 'この論理ドライブのパフォーマンスを判定できません。Windows の物理ディスクに対応付けられていません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4602, 'この論理ドライブのパフォーマンスを判定できません。RAID 4 の論理ドライブは分析されません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4603, 'この論理ドライブのパフォーマンスを判定できません。論理ドライブが正常な状態ではありません。');
