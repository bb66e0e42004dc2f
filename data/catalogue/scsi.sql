-- SCSI host adapters by the model id that the agents report in their SCSI
-- controller table. Supported_PCI: PCI mode code (16 32-bit 33 MHz, 32
-- 64-bit 33 MHz, 64 64-bit 66 MHz, 2048 PCI-X 133); Supported_SCSI: protocol
-- code (53 Wide Ultra2, 63 Wide Ultra3, 73 Wide Ultra320); Port_Qty: SCSI
-- ports; Short_Model_Name: the name in tree labels.
INSERT INTO Supported_SCSI_Controllers (Model_Id, Model_Name, Supported_PCI, Supported_SCSI, Port_Qty, Short_Model_Name) VALUES (17, 'Embedded Dual Channel SCSI Controller', 16, 63, 2, 'Dual Channel Wide Ultra3 SCSI');
INSERT INTO Supported_SCSI_Controllers (Model_Id, Model_Name, Supported_PCI, Supported_SCSI, Port_Qty, Short_Model_Name) VALUES (21, 'Orvan 64-Bit/66-MHz Dual Channel Wide Ultra3 SCSI Adapter', 64, 63, 2, 'Dual Channel Wide Ultra3 SCSI Adapter');
INSERT INTO Supported_SCSI_Controllers (Model_Id, Model_Name, Supported_PCI, Supported_SCSI, Port_Qty, Short_Model_Name) VALUES (23, 'Orvan Wide Ultra2 SCSI Adapter', 32, 53, 1, 'Wide Ultra2 SCSI Adapter');
INSERT INTO Supported_SCSI_Controllers (Model_Id, Model_Name, Supported_PCI, Supported_SCSI, Port_Qty, Short_Model_Name) VALUES (25, 'Orvan Single Channel Wide Ultra320 SCSI Adapter', 2048, 73, 1, 'Wide Ultra320 SCSI Adapter');
