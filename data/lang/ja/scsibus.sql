-- アレイコントローラおよび SCSI コントローラの SCSI バスの分析メッセージ(日本語)。
-- バスは対処メッセージ番号を設定しない。
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4300, 'SCSI バスのパフォーマンスデータを収集中です。十分なサンプルがそろうと分析を開始します。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4301, 'SCSI バスのパフォーマンスデータを収集中ですが、このバス上の 1 つ以上のドライブのパフォーマンスを判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4302, 'この SCSI バスのパフォーマンスを判定できません。バス上の 1 つ以上のドライブが故障しているか、パフォーマンスを報告していません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4310, 'SCSI バスの使用率は正常です(60 パーセント未満)。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4320, 'SCSI バスの使用率が高くなっています(60~70 パーセント)。ドライブを別のバスに移すことを検討してください。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (4330, 'SCSI バスがボトルネックになっています(使用率 70 パーセント以上)。ドライブを別のバスまたはコントローラに移してください。');
