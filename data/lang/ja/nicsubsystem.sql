-- Analysis messages of the network subsystem node "Network Connections" (Japanese).
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3000, 'ネットワークのメトリックにまだ十分なサンプル履歴がないため、ネットワークのパフォーマンスは分析されていません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3011, 'ネットワークに接続されているアクティブなネットワークポートがないため、分析するネットワーク負荷はありません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3012, 'すべてのアクティブなネットワークポートは通常の使用率で動作しています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3026, '少なくとも 1 つのネットワークポートが高い使用率で動作しています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (3030, '少なくとも 1 つのネットワークポートがボトルネックになっています。使用率が非常に高くなっています。');
