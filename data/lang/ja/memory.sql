-- Message texts of the memory node (Japanese).
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2000, 'メモリのパフォーマンスはまだ不明です。分析に必要な数のサンプルが収集されていません。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2010, 'ページングは少量です（ページ読み取り毎秒 5 回以下）。メモリは十分です。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2011, 'ページングは中程度（ページ読み取り毎秒 5 回超、7 回以下）で、ハード ページ フォールトは少量です（15% 以下）。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2020, 'ページングは中程度（ページ読み取り毎秒 5 回超、7 回以下）で、ハード ページ フォールトが増えています（15% 超、20% 以下）。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2021, 'ページングは中程度でハード ページ フォールトが多い（20% 超）ものの、使用可能なメモリはまだ 20 MB 以上あります。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2022, 'ページングが多く（ページ読み取り毎秒 7 回超）、ハード ページ フォールトは 20% 以下です。使用可能なメモリはまだ 20 MB 以上あります。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2023, 'ページングが多く（ページ読み取り毎秒 7 回超）、ハード ページ フォールトも多く（20% 超）なっています。使用可能なメモリはまだ 20 MB 以上あります。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2030, 'ページングは中程度でハード ページ フォールトが多く（20% 超）、使用可能なメモリが 20 MB 未満です。メモリがボトルネックになっています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2031, 'ページングが多く（ページ読み取り毎秒 7 回超）、使用可能なメモリが 20 MB 未満です。メモリがボトルネックになっています。');
INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2032, 'ページングが多く（ページ読み取り毎秒 7 回超）、ハード ページ フォールトも多く（20% 超）、使用可能なメモリが 20 MB 未満です。メモリがボトルネックになっています。');
INSERT INTO Action_Message (Message_Id, Message) VALUES (2030, '物理メモリを増設するか、アプリケーションとサービスが使用するメモリを減らしてください。');
