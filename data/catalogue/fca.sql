-- Fibre Channel storage: the array controllers of the external boxes, the
-- boxes, the host bus adapters and the PCI names of the adapters.
-- Supported_Gbit / External_Supported_Gbit: link speed in Gbit/s (an
-- adapter's link capacity is 100 MB/s per Gbit/s). Supported_PCI: the PCI
-- mode code (16 32-bit 33 MHz, 32 64-bit 33 MHz, 64 64-bit 66 MHz, 512
-- PCI-X 66 MHz, 1024 PCI-X 100 MHz, 2048 PCI-X 133 MHz). Adapter model 5
-- stands for an adapter that is not shown as a card of its own.
INSERT INTO Supported_FCA_Controllers (Model_Id, Model_Name, Supported_Gbit) VALUES (2, 'Orvan StorBox FC1000 Array Controller', 1);
INSERT INTO Supported_FCA_Controllers (Model_Id, Model_Name, Supported_Gbit) VALUES (3, 'Orvan StorBox FC2000 Array Controller', 2);
INSERT INTO Supported_FCA_Controllers (Model_Id, Model_Name, Supported_Gbit) VALUES (4, 'Orvan StorBox FC4000 Array Controller', 2);
INSERT INTO Supported_External_Storage (Model_Id, Model_Name, Short_Model_Name, External_Supported_Gbit) VALUES (2, 'Orvan StorBox FC1000 Fibre Channel Array', 'FC1000', 1);
INSERT INTO Supported_External_Storage (Model_Id, Model_Name, Short_Model_Name, External_Supported_Gbit) VALUES (3, 'Orvan StorBox FC2000 Fibre Channel Array', 'FC2000', 2);
INSERT INTO Supported_External_Storage (Model_Id, Model_Name, Short_Model_Name, External_Supported_Gbit) VALUES (4, 'Orvan StorBox FC4000 Fibre Channel Array', 'FC4000', 2);
INSERT INTO Supported_FC_HBAs (Model_Id, Model_Name, Short_Model_Name, Supported_Gbit, Supported_PCI) VALUES (2, 'Orvan FC1064 1-Gb Fibre Channel Host Bus Adapter', 'FC1064 HBA', 1, 32);
INSERT INTO Supported_FC_HBAs (Model_Id, Model_Name, Short_Model_Name, Supported_Gbit, Supported_PCI) VALUES (3, 'Orvan FC2143 2-Gb Fibre Channel Host Bus Adapter', 'FC2143 HBA', 2, 1024);
INSERT INTO Supported_FC_HBAs (Model_Id, Model_Name, Short_Model_Name, Supported_Gbit, Supported_PCI) VALUES (4, 'Orvan FC2214 2-Gb Dual Port Fibre Channel Host Bus Adapter', 'FC2214 HBA', 2, 2048);
INSERT INTO Supported_FC_HBAs (Model_Id, Model_Name, Short_Model_Name, Supported_Gbit, Supported_PCI) VALUES (5, 'Orvan Embedded Fibre Channel Port', 'Embedded FC Port', 1, 4);
INSERT INTO Supported_FC_HBA_Names (PCI_Name, Model_Id) VALUES ('Orvan FC2143 Fibre Channel HBA', 3);
INSERT INTO Supported_FC_HBA_Names (PCI_Name, Model_Id) VALUES ('Telvar Fibre Channel Controller', 2);
INSERT INTO Supported_FC_HBA_Names (PCI_Name, Model_Id) VALUES ('Orvan FC2214 Fibre Channel HBA', 4);
