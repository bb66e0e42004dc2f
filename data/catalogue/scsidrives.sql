-- SCSI drive parts, the agents' model numbers of each part, and drive
-- enclosures. Supported_SCSI: protocol code (22 SCSI, 32 Fast SCSI-2,
-- 33 Fast-Wide SCSI-2, 42 Ultra SCSI-3, 43 Wide-Ultra SCSI-3, 53 Wide Ultra2,
-- 63 Wide Ultra3, 73 Wide Ultra320). Drive_MB: capacity in MB; RPM: rotation
-- speed; Plug_Type: 1 hot-plug, 0 fixed. Model_Number: the last word of the
-- model text that the agents report. Model_String: the enclosure text the
-- agents report (its thirteenth character is I for an internal cage, E for
-- an external enclosure); First_Bay_Number: the bay of SCSI id 0, 0 when the
-- bays are not numbered.
INSERT INTO Supported_SCSI_Drives (Part_Number, Drive_MB, RPM, Plug_Type, Model_Name, Supported_SCSI) VALUES ('OV-121860-001', 4300, 7200, 0, 'Orvan 4.3-GB Fast-Wide SCSI-2 Drive', 33);
INSERT INTO Supported_SCSI_Drives (Part_Number, Drive_MB, RPM, Plug_Type, Model_Name, Supported_SCSI) VALUES ('OV-142671-001', 9100, 7200, 1, 'Orvan 9.1-GB Wide Ultra2 Hot-Plug Drive', 53);
INSERT INTO Supported_SCSI_Drives (Part_Number, Drive_MB, RPM, Plug_Type, Model_Name, Supported_SCSI) VALUES ('OV-142673-001', 18200, 10000, 1, 'Orvan 18.2-GB Wide Ultra2 Hot-Plug Drive', 53);
INSERT INTO Supported_SCSI_Drives (Part_Number, Drive_MB, RPM, Plug_Type, Model_Name, Supported_SCSI) VALUES ('OV-188122-001', 36400, 10000, 1, 'Orvan 36.4-GB Wide Ultra3 Hot-Plug Drive', 63);
INSERT INTO Supported_SCSI_Drives (Part_Number, Drive_MB, RPM, Plug_Type, Model_Name, Supported_SCSI) VALUES ('OV-232916-001', 72800, 15000, 1, 'Orvan 72.8-GB Wide Ultra320 Hot-Plug Drive', 73);
INSERT INTO Supported_SCSI_Drives (Part_Number, Drive_MB, RPM, Plug_Type, Model_Name, Supported_SCSI) VALUES ('OV-286714-001', 145600, 10000, 1, 'Orvan 145.6-GB Wide Ultra320 Hot-Plug Drive', 73);
INSERT INTO Supported_SCSI_Drive_Models (Model_Number, Part_Number) VALUES ('VA0432B11A', 'OV-121860-001');
INSERT INTO Supported_SCSI_Drive_Models (Model_Number, Part_Number) VALUES ('VD0917B28C', 'OV-142671-001');
INSERT INTO Supported_SCSI_Drive_Models (Model_Number, Part_Number) VALUES ('VD1826A3D1', 'OV-142673-001');
INSERT INTO Supported_SCSI_Drive_Models (Model_Number, Part_Number) VALUES ('QM18L2W10', 'OV-142673-001');
INSERT INTO Supported_SCSI_Drive_Models (Model_Number, Part_Number) VALUES ('VD3647C4F0', 'OV-188122-001');
INSERT INTO Supported_SCSI_Drive_Models (Model_Number, Part_Number) VALUES ('VD7285E1A2', 'OV-232916-001');
INSERT INTO Supported_SCSI_Drive_Models (Model_Number, Part_Number) VALUES ('VE1468F3B7', 'OV-286714-001');
INSERT INTO Supported_SCSI_Enclosures (Model_String, Model_Name, First_Bay_Number, Supported_SCSI) VALUES ('Orvan DC6100I', 'Orvan 6-Bay Hot-Plug Drive Cage', 1, 53);
INSERT INTO Supported_SCSI_Enclosures (Model_String, Model_Name, First_Bay_Number, Supported_SCSI) VALUES ('Orvan DC2000I', 'Orvan 2-Bay Internal Drive Cage', 0, 33);
INSERT INTO Supported_SCSI_Enclosures (Model_String, Model_Name, First_Bay_Number, Supported_SCSI) VALUES ('Orvan SB4000E', 'Orvan StorBox 4000 Ultra3 Enclosure', 1, 63);
INSERT INTO Supported_SCSI_Enclosures (Model_String, Model_Name, First_Bay_Number, Supported_SCSI) VALUES ('Orvan SB4400E', 'Orvan StorBox 4400 Ultra320 Enclosure', 1, 73);
