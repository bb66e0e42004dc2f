-- Network cards the analyser supports, keyed by "KD" and the model number
-- that the PCI device description carries after " KD". Embedded: controller
-- on the system board; Multi_Port: two ports; Base_Card: takes an upgrade
-- module; Daughter_Card: is an upgrade module; Supported_Mbit: fastest port
-- speed; Supported_PCI: PCI mode code (16 PCI 32-bit 33 MHz, 32 64-bit
-- 33 MHz, 64 64-bit 66 MHz, 256-2048 PCI-X 50-133 MHz).
INSERT INTO Supported_NICs (Model_Id, Model_Name, Embedded, Multi_Port, Base_Card, Daughter_Card, Supported_Mbit, Supported_PCI) VALUES ('KD1', 'Orvan KD1 Dual Port Gigabit Server Adapter', 0, 1, 0, 0, 1000, 2048);
INSERT INTO Supported_NICs (Model_Id, Model_Name, Embedded, Multi_Port, Base_Card, Daughter_Card, Supported_Mbit, Supported_PCI) VALUES ('KD2', 'Orvan KD2 Embedded Fast Ethernet Controller', 1, 0, 0, 0, 100, 16);
INSERT INTO Supported_NICs (Model_Id, Model_Name, Embedded, Multi_Port, Base_Card, Daughter_Card, Supported_Mbit, Supported_PCI) VALUES ('KD3', 'Orvan KD3 Embedded Dual Port Gigabit Controller', 1, 1, 0, 0, 1000, 1024);
INSERT INTO Supported_NICs (Model_Id, Model_Name, Embedded, Multi_Port, Base_Card, Daughter_Card, Supported_Mbit, Supported_PCI) VALUES ('KD3120', 'Orvan KD3120 Fast Ethernet Server Adapter', 0, 0, 0, 0, 100, 16);
INSERT INTO Supported_NICs (Model_Id, Model_Name, Embedded, Multi_Port, Base_Card, Daughter_Card, Supported_Mbit, Supported_PCI) VALUES ('KD3134', 'Orvan KD3134 Fast Ethernet Base Card', 0, 0, 1, 0, 100, 32);
INSERT INTO Supported_NICs (Model_Id, Model_Name, Embedded, Multi_Port, Base_Card, Daughter_Card, Supported_Mbit, Supported_PCI) VALUES ('KD3135', 'Orvan KD3135 Dual Port Upgrade Module', 0, 1, 0, 1, 100, 32);
INSERT INTO Supported_NICs (Model_Id, Model_Name, Embedded, Multi_Port, Base_Card, Daughter_Card, Supported_Mbit, Supported_PCI) VALUES ('KD6136', 'Orvan KD6136 Gigabit Server Adapter', 0, 0, 0, 0, 1000, 64);
INSERT INTO Supported_NICs (Model_Id, Model_Name, Embedded, Multi_Port, Base_Card, Daughter_Card, Supported_Mbit, Supported_PCI) VALUES ('KD7170', 'Telvar KD7170 Dual Port Gigabit Server Adapter', 0, 1, 0, 0, 1000, 2048);
