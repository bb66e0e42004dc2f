-- Rampart array controller models by the agents' model id. Supported_PCI:
-- PCI mode code (4 set by the host bus, 16 32-bit 33 MHz, 32 64-bit 33 MHz,
-- 64 64-bit 66 MHz, 512-2048 PCI-X 66-133); Supported_SCSI: protocol code
-- (53 Wide Ultra2, 63 Wide Ultra3, 73 Wide Ultra320); Cache_Throughput in
-- bytes per second. Model 25 is integrated on the system board's PCI bridge
-- and has no PCI record of its own.
INSERT INTO Supported_Rampart_Array_Controllers (Model_Id, Model_Name, Short_Model_Name, Supported_PCI, Supported_SCSI, Cache_Throughput, Optimized_Read_Cache_Support) VALUES (11, 'Rampart 320 Array Controller', 'Rampart 320', 32, 53, 40000000, 0);
INSERT INTO Supported_Rampart_Array_Controllers (Model_Id, Model_Name, Short_Model_Name, Supported_PCI, Supported_SCSI, Cache_Throughput, Optimized_Read_Cache_Support) VALUES (13, 'Rampart 640 Array Controller', 'Rampart 640', 64, 63, 80000000, 1);
INSERT INTO Supported_Rampart_Array_Controllers (Model_Id, Model_Name, Short_Model_Name, Supported_PCI, Supported_SCSI, Cache_Throughput, Optimized_Read_Cache_Support) VALUES (18, 'Rampart 6400 Array Controller', 'Rampart 6400', 2048, 73, 160000000, 1);
INSERT INTO Supported_Rampart_Array_Controllers (Model_Id, Model_Name, Short_Model_Name, Supported_PCI, Supported_SCSI, Cache_Throughput, Optimized_Read_Cache_Support) VALUES (25, 'Rampart 5i Integrated Array Controller', 'Rampart 5i', 4, 73, 80000000, 0);
