-- PCI buses of each server model: the bus's name and its place on the
-- pages (Bus_Sort_Order), its fastest mode (Supported_PCI: 16 PCI 32-bit
-- 33 MHz, 32 64-bit 33 MHz, 64 64-bit 66 MHz, 256-2048 PCI-X 50-133 MHz)
-- and whether it is shown as a bus of its own (Display_Bus 0: a bridge bus
-- whose slots belong to the bus before it). Model_Name is the model text
-- that the agent reports, from its tenth character on, without blanks; one
-- row per model and bus.
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX380G3', 0, 3, 'System Board PCI Bus', 16, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX380G3', 1, 4, 'PCI-X Bridge Bus', 2048, 0);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX380G3', 2, 1, 'PCI-X Bus (Slots 1-2)', 2048, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX380G3', 6, 2, 'PCI Bus (Slots 3-5)', 64, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX380G3', 10, 5, 'PCI-X Bus (Slots 6-7)', 2048, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX380G2', 0, 3, 'System Board PCI Bus', 16, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX380G2', 2, 1, 'PCI-X Bus (Slots 1-2)', 1024, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX380G2', 6, 2, 'PCI-X Bus (Slot 3)', 1024, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX360G4', 0, 2, 'System Board PCI Bus', 16, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX360G4', 3, 1, 'PCI-X Bus (Slots 1-2)', 2048, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX385G1', 0, 3, 'System Board PCI Bus', 16, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX385G1', 2, 1, 'PCI-X Bus (Slots 1-3)', 1024, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX385G1', 5, 2, 'PCI-X Bus (Slots 4-5)', 512, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX580G3', 0, 4, 'System Board PCI Bus', 16, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX580G3', 1, 5, 'PCI-X Bridge Bus', 2048, 0);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX580G3', 2, 1, 'PCI-X Bus (Slots 1-2)', 2048, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX580G3', 6, 2, 'PCI-X Bus (Slots 3-4)', 1024, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX580G3', 10, 3, 'PCI-X Bus (Slots 5-6)', 1024, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX740G1', 0, 5, 'System Board PCI Bus', 16, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX740G1', 2, 1, 'PCI-X Bus (Slots 1-2)', 1024, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX740G1', 6, 2, 'PCI-X Bus (Slots 3-4)', 1024, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX740G1', 10, 3, 'PCI-X Bus (Slots 5-6)', 1024, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX740G1', 14, 4, 'PCI Bus (Slots 7-8)', 64, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX140G2', 0, 2, 'System Board PCI Bus', 16, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX140G2', 1, 1, 'PCI Bus (Slots 1-2)', 16, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX320G3', 0, 2, 'System Board PCI Bus', 16, 1);
INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) VALUES ('BX320G3', 3, 1, 'PCI Bus (Slot 1)', 32, 1);
