-- Server models the analyser knows: how many processors each takes and
-- whether it supports hyperthreading. Model_Name is the model text that the
-- agent reports, from its tenth character on, without blanks.
INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('BX380G3', 2, 1);
INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('BX380G2', 2, 1);
INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('BX360G4', 2, 1);
INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('BX385G1', 2, 0);
INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('BX580G3', 4, 1);
INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('BX740G1', 8, 1);
INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('BX140G2', 1, 0);
INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('BX320G3', 1, 1);
