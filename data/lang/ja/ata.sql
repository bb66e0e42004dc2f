-- Analysis messages of the ATA/IDE family (Japanese): IDE controllers
-- 7000-7030, disk arrays 7100-7102, ATA disks 7200-7230, IDE channels
-- 7300-7330. The family sets no action message numbers.
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7000, 'IDE コントローラーの性能データを収集しています。十分なサンプルがそろうと分析を始めます。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7001, 'IDE コントローラーの性能データを収集しています。一部のディスクの性能を判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7002, 'この IDE コントローラーの一部のディスクの性能を判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7010, 'IDE コントローラーの性能は正常です。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7020, 'この IDE コントローラーのディスクまたはチャネルが警告を報告しています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7030, 'この IDE コントローラーのディスクまたはチャネルがボトルネックになっています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7100, 'ディスクアレイの負荷をメンバーディスクに配分しています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7101, 'ディスクアレイを Windows 物理ディスクに対応付けられないため、性能を判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7102, 'ディスクアレイの状態が正常でないため、性能を判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7200, 'ATA ディスクの性能データを収集しています。十分なサンプルがそろうと分析を始めます。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7201, 'ATA ディスクが故障しているか状態が不明なため、性能を判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7202, 'この ATA ディスクのディスクアレイの状態が正常でないため、ディスクの性能を判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7203, 'ATA ディスクを Windows 物理ディスクに対応付けられないため、性能を判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7210, 'ATA ディスクの性能は正常です。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7211, 'この ATA ディスクはスペアです。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7220, 'ATA ディスクの平均キュー長が 2 を超えています。ディスクが混雑しています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7230, 'ATA ディスクの平均キュー長が 4 を超えています。ディスクがボトルネックです。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7300, 'IDE チャネルの性能データを収集しています。十分なサンプルがそろうと分析を始めます。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7302, 'この IDE チャネルの一部のディスクの性能を判定できません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7310, 'IDE チャネルの性能は正常です。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7320, 'IDE チャネルの平均キュー長が 2 を超えています。チャネルが混雑しています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (7330, 'IDE チャネルの平均キュー長が 4 を超えています。チャネルがボトルネックです。');
