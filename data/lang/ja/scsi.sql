-- SCSI コントローラ(4200-4230)とそのドライブ(4500-4530)の分析メッセージ(日本語)。
-- このファミリは対処メッセージ番号を設定しない。
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4200, 'SCSI コントローラのパフォーマンスデータを収集中です。十分なサンプルがそろうと分析を開始します。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4201, 'SCSI コントローラのパフォーマンスデータを収集中ですが、1 つ以上のドライブのパフォーマンスを判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4202, 'この SCSI コントローラのパフォーマンスを判定できません。ドライブとバスがパフォーマンスを報告していません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4211, 'SCSI コントローラのパフォーマンスは正常です。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4220, 'この SCSI コントローラの 1 つ以上のドライブまたはバスが警告を報告しています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4230, 'この SCSI コントローラの 1 つ以上のドライブまたはバスがボトルネックになっています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4500, 'SCSI ドライブのパフォーマンスデータを収集中です。十分なサンプルがそろうと分析を開始します。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4501, 'SCSI ドライブが故障しているか状態が不明なため、パフォーマンスを判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4502, 'SCSI ドライブを Windows の物理ディスクに対応付けられないため、パフォーマンスを判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4510, 'SCSI ドライブのパフォーマンスは正常です(平均キュー長 2 以下)。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4520, 'SCSI ドライブの平均キュー長が 2 を超えています。ドライブがビジー状態です。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4530, 'SCSI ドライブの平均キュー長が 4 を超えています。ドライブがボトルネックになっています。');
