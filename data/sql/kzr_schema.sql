-- Tables of the analyser's own database (data source KZR_DB_V2).
-- Portable SQL: runs unchanged on SQLite and PostgreSQL. Statements end with
-- ";" at the end of a line. Times are stored as TIMESTAMP and written as
-- 'YYYY-MM-DD HH:MM:SS'. Flags are INTEGER.

-- Servers the analyser may monitor, one row per serial number.
CREATE TABLE KZR_Monitored_Servers (
  Device_Key INTEGER NOT NULL,
  Server_GUID VARCHAR(64),
  Server_Serial_No VARCHAR(64) NOT NULL,
  Server_Name VARCHAR(255),
  Server_IP VARCHAR(64),
  Server_IP_Number BIGINT,
  Community_String VARCHAR(255),
  Mode_Of_Operation INTEGER DEFAULT 0 NOT NULL,
  Sample_Seconds INTEGER DEFAULT 0 NOT NULL,
  Analysis_Samples INTEGER DEFAULT 5 NOT NULL,
  Is_Monitored INTEGER DEFAULT 0 NOT NULL
);
CREATE INDEX IX_Monitored_Serial ON KZR_Monitored_Servers (Server_Serial_No);
CREATE INDEX IX_Monitored_Device ON KZR_Monitored_Servers (Device_Key);

-- Servers copied from the management database by each discovery run.
CREATE TABLE KZR_Discovered_Servers (
  Device_Key INTEGER NOT NULL,
  Server_GUID VARCHAR(64),
  Server_Serial_No VARCHAR(64),
  Community_String VARCHAR(255),
  Server_Name VARCHAR(255),
  Server_IP VARCHAR(64),
  Server_IP_Number BIGINT,
  OS_Name VARCHAR(255),
  OS_Version VARCHAR(255),
  OS_Description VARCHAR(255),
  CIM_Agent_Version VARCHAR(64),
  Product_Name VARCHAR(255)
);

-- ---- Recorded sessions ----

CREATE TABLE Recorded_Session (
  Server_Id VARCHAR(64) NOT NULL,
  Session_Start TIMESTAMP NOT NULL,
  Session_End TIMESTAMP NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Sample_Seconds INTEGER,
  Analysis_Samples INTEGER,
  Schema_Version INTEGER,
  PRIMARY KEY (Server_Id, Cfg_Time)
);

CREATE TABLE Cfg_Tree (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cfg_Tree TEXT
);
CREATE INDEX IX_Cfg_Tree ON Cfg_Tree (Server_Id, Cfg_Time);

CREATE TABLE Node_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER NOT NULL,
  Node_Id VARCHAR(255),
  Node_Name VARCHAR(255),
  Cfg_Text TEXT
);
CREATE INDEX IX_Node_Cfg ON Node_Cfg (Server_Id, Cfg_Time, Node_Seq);

CREATE TABLE Server_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Globally_Unique_Id VARCHAR(64),
  Server_Name VARCHAR(255),
  Server_Model VARCHAR(255),
  Server_Serial_Number VARCHAR(64),
  Server_Os VARCHAR(255),
  OS_Version VARCHAR(255),
  Description VARCHAR(255),
  Processor_Qty INTEGER,
  OS_Processor_Qty INTEGER,
  Total_Memory_MB INTEGER,
  OS_Memory_MB INTEGER,
  Memory_Resiliency_Configured INTEGER,
  Static_Analysis TEXT,
  Server_IP VARCHAR(64)
);
CREATE INDEX IX_Server_Cfg ON Server_Cfg (Server_Id, Cfg_Time);

CREATE TABLE Server_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Server_Performance INTEGER,
  Server_Subtree_Status INTEGER,
  Server_Message INTEGER,
  Server_Action INTEGER,
  Processor_Performance INTEGER,
  Processor_Subtree_Status INTEGER,
  Processor_Message INTEGER,
  Processor_Action INTEGER,
  Average_Processor_Busy DOUBLE PRECISION,
  Interrupts_Per_Sec DOUBLE PRECISION,
  Processor_Queue_Length DOUBLE PRECISION,
  Context_Switches_Per_Sec DOUBLE PRECISION,
  Memory_Performance INTEGER,
  Memory_Subtree_Status INTEGER,
  Memory_Message INTEGER,
  Memory_Action INTEGER,
  Hard_Page_Fault_Pct DOUBLE PRECISION,
  Pages_Input_Per_Sec DOUBLE PRECISION,
  Page_Faults_Per_Sec DOUBLE PRECISION,
  Page_Reads_Per_Sec DOUBLE PRECISION,
  Available_KBytes DOUBLE PRECISION,
  NIC_Performance INTEGER,
  NIC_Subtree_Status INTEGER,
  NIC_Message INTEGER,
  NIC_Action INTEGER,
  NIC_Bytes_Per_Sec DOUBLE PRECISION,
  NIC_Bytes_Sent_Per_Sec DOUBLE PRECISION,
  NIC_Bytes_Received_Per_Sec DOUBLE PRECISION,
  Storage_Performance INTEGER,
  Storage_Subtree_Status INTEGER,
  Storage_Message INTEGER,
  Storage_Action INTEGER,
  Storage_Transfers_Per_Sec DOUBLE PRECISION,
  Storage_Bytes_Per_Sec DOUBLE PRECISION,
  PCI_Performance INTEGER,
  PCI_Subtree_Status INTEGER,
  PCI_Message INTEGER,
  PCI_Action INTEGER,
  PCI_Bytes_Per_Sec DOUBLE PRECISION
);
CREATE INDEX IX_Server_Metrics ON Server_Metrics (Server_Id, Cfg_Time, Sample_Time);

-- ---- Processor, memory, PCI and network devices ----

CREATE TABLE Processor_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Processor_Id INTEGER,
  Slot INTEGER,
  Socket INTEGER,
  Name VARCHAR(255),
  MHz INTEGER,
  Step INTEGER,
  FSB_Speed INTEGER,
  Cache_Level INTEGER,
  Cache_KB INTEGER,
  Description VARCHAR(1024)
);
CREATE INDEX IX_Processor_Cfg ON Processor_Cfg (Server_Id, Cfg_Time);

CREATE TABLE Memory_Module_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Board INTEGER,
  Module_Id INTEGER,
  MB INTEGER,
  Type INTEGER
);
CREATE INDEX IX_Memory_Module_Cfg ON Memory_Module_Cfg (Server_Id, Cfg_Time);

CREATE TABLE PCI_Bus_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Bus_Number INTEGER,
  Bus_Name VARCHAR(255)
);
CREATE INDEX IX_PCI_Bus_Cfg ON PCI_Bus_Cfg (Server_Id, Cfg_Time);

CREATE TABLE PCI_Device_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Bus_Number INTEGER,
  Device_Number INTEGER,
  PCI_Slot_Number INTEGER,
  Device_Name VARCHAR(255)
);
CREATE INDEX IX_PCI_Device_Cfg ON PCI_Device_Cfg (Server_Id, Cfg_Time);

CREATE TABLE PCI_Bus_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  PCI_Bus_Number INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Bus_Performance INTEGER,
  Bus_Subtree_Status INTEGER,
  Bus_Message INTEGER,
  Bus_Action INTEGER,
  Bytes_Per_Sec DOUBLE PRECISION,
  PCI_Bus_Utilization_Pct DOUBLE PRECISION
);
CREATE INDEX IX_PCI_Bus_Metrics ON PCI_Bus_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE NIC_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  NIC_Id INTEGER,
  PCI_Slot INTEGER,
  Model_Name VARCHAR(255)
);
CREATE INDEX IX_NIC_Cfg ON NIC_Cfg (Server_Id, Cfg_Time);

CREATE TABLE NIC_Port_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  NIC_Id INTEGER,
  Port_Id INTEGER,
  Model_Name VARCHAR(255)
);
CREATE INDEX IX_NIC_Port_Cfg ON NIC_Port_Cfg (Server_Id, Cfg_Time);

CREATE TABLE NIC_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  NIC_Id INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  NIC_Performance INTEGER,
  NIC_Subtree_Status INTEGER,
  NIC_Message INTEGER,
  NIC_Action INTEGER,
  Bytes_Sent_Per_Sec DOUBLE PRECISION,
  Bytes_Received_Per_Sec DOUBLE PRECISION
);
CREATE INDEX IX_NIC_Metrics ON NIC_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE NIC_Port_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  NIC_Id INTEGER,
  Port_Id INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Port_Performance INTEGER,
  Port_Subtree_Status INTEGER,
  Port_Message INTEGER,
  Port_Action INTEGER,
  Bytes_Sent_Per_Sec DOUBLE PRECISION,
  Bytes_Received_Per_Sec DOUBLE PRECISION,
  Send_Utilization DOUBLE PRECISION,
  Receive_Utilization DOUBLE PRECISION
);
CREATE INDEX IX_NIC_Port_Metrics ON NIC_Port_Metrics (Server_Id, Cfg_Time, Sample_Time);

-- ---- Storage: Windows physical disks and file systems ----

CREATE TABLE OS_Physical_Disk_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  OS_Physical_Disk INTEGER,
  Cntlr_Type INTEGER,
  Cntlr_Id INTEGER,
  Cntlr_Drive_Id INTEGER
);
CREATE INDEX IX_OS_Physical_Disk_Cfg ON OS_Physical_Disk_Cfg (Server_Id, Cfg_Time);

CREATE TABLE OS_Physical_Disk_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  OS_Physical_Disk INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Condition INTEGER,
  Reads_Per_Sec DOUBLE PRECISION,
  Writes_Per_Sec DOUBLE PRECISION,
  Read_Bytes_Per_Sec DOUBLE PRECISION,
  Write_Bytes_Per_Sec DOUBLE PRECISION,
  Sec_Per_Read DOUBLE PRECISION,
  Sec_Per_Write DOUBLE PRECISION,
  Queue_Length DOUBLE PRECISION
);
CREATE INDEX IX_OS_Physical_Disk_Metrics ON OS_Physical_Disk_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE File_System_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  File_System INTEGER,
  Total_MB INTEGER,
  Used_MB INTEGER,
  Total_Alloc_Units INTEGER,
  Used_Alloc_Units INTEGER,
  Description VARCHAR(255)
);
CREATE INDEX IX_File_System_Cfg ON File_System_Cfg (Server_Id, Cfg_Time);

-- ---- Storage: ATA/IDE ----

CREATE TABLE IDE_Controller_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Model_Name VARCHAR(255)
);
CREATE INDEX IX_IDE_Controller_Cfg ON IDE_Controller_Cfg (Server_Id, Cfg_Time);

CREATE TABLE Ide_Channel_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Channel_Id INTEGER
);
CREATE INDEX IX_Ide_Channel_Cfg ON Ide_Channel_Cfg (Server_Id, Cfg_Time);

CREATE TABLE ATA_Array_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Drive_Array INTEGER
);
CREATE INDEX IX_ATA_Array_Cfg ON ATA_Array_Cfg (Server_Id, Cfg_Time);

CREATE TABLE ATA_Disk_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Drive_Id INTEGER,
  Channel_Id INTEGER,
  Disk_Id INTEGER,
  Drive_MB INTEGER,
  Model_Name VARCHAR(255)
);
CREATE INDEX IX_ATA_Disk_Cfg ON ATA_Disk_Cfg (Server_Id, Cfg_Time);

CREATE TABLE IDE_Controller_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Controller_Performance INTEGER,
  Controller_Subtree_Status INTEGER,
  Controller_Message INTEGER,
  Controller_Action INTEGER,
  Transfers_Per_Sec DOUBLE PRECISION,
  Bytes_Per_Sec DOUBLE PRECISION,
  Sec_Per_Transfer DOUBLE PRECISION,
  Queue_Length DOUBLE PRECISION
);
CREATE INDEX IX_IDE_Controller_Metrics ON IDE_Controller_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE IDE_Channel_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Channel_Id INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Channel_Performance INTEGER,
  Channel_Subtree_Status INTEGER,
  Channel_Message INTEGER,
  Channel_Action INTEGER,
  Transfers_Per_Sec DOUBLE PRECISION,
  Bytes_Per_Sec DOUBLE PRECISION,
  Queue_Length DOUBLE PRECISION
);
CREATE INDEX IX_IDE_Channel_Metrics ON IDE_Channel_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE ATA_Array_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Drive_Array INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Array_Performance INTEGER,
  Array_Subtree_Status INTEGER,
  Array_Message INTEGER,
  Array_Action INTEGER,
  Reads_Per_Sec DOUBLE PRECISION,
  Writes_Per_Sec DOUBLE PRECISION,
  Read_Bytes_Per_Sec DOUBLE PRECISION,
  Write_Bytes_Per_Sec DOUBLE PRECISION,
  Sec_Per_Read DOUBLE PRECISION,
  Sec_Per_Write DOUBLE PRECISION,
  Queue_Length DOUBLE PRECISION
);
CREATE INDEX IX_ATA_Array_Metrics ON ATA_Array_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE ATA_Disk_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Drive_Id INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Disk_Performance INTEGER,
  Disk_Subtree_Status INTEGER,
  Disk_Message INTEGER,
  Disk_Action INTEGER,
  Reads_Per_Sec DOUBLE PRECISION,
  Writes_Per_Sec DOUBLE PRECISION,
  Read_Bytes_Per_Sec DOUBLE PRECISION,
  Write_Bytes_Per_Sec DOUBLE PRECISION,
  Sec_Per_Read DOUBLE PRECISION,
  Sec_Per_Write DOUBLE PRECISION,
  Queue_Length DOUBLE PRECISION
);
CREATE INDEX IX_ATA_Disk_Metrics ON ATA_Disk_Metrics (Server_Id, Cfg_Time, Sample_Time);

-- ---- SCSI storage: host adapters, their buses and drives ----

CREATE TABLE SCSI_Adapter_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  PCI_Slot INTEGER,
  Model_Id INTEGER,
  Model_Name VARCHAR(255)
);
CREATE INDEX IX_SCSI_Adapter_Cfg ON SCSI_Adapter_Cfg (Server_Id, Cfg_Time);

CREATE TABLE SCSI_Bus_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  SCSI_Bus INTEGER,
  Model_Id VARCHAR(255),
  Model_Name VARCHAR(255)
);
CREATE INDEX IX_SCSI_Bus_Cfg ON SCSI_Bus_Cfg (Server_Id, Cfg_Time);

CREATE TABLE SCSI_Drive_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  SCSI_Bus INTEGER,
  SCSI_Id INTEGER,
  Drive_Id INTEGER,
  Model_Id VARCHAR(255),
  Drive_MB INTEGER,
  RPM INTEGER,
  Model_Name VARCHAR(255)
);
CREATE INDEX IX_SCSI_Drive_Cfg ON SCSI_Drive_Cfg (Server_Id, Cfg_Time);

CREATE TABLE SCSI_Adapter_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Adapter_Performance INTEGER,
  Adapter_Subtree_Status INTEGER,
  Adapter_Message INTEGER,
  Adapter_Action INTEGER,
  Transfers_Per_Sec DOUBLE PRECISION,
  Bytes_Per_Sec DOUBLE PRECISION,
  Sec_Per_Transfer DOUBLE PRECISION,
  Queue_Length DOUBLE PRECISION
);
CREATE INDEX IX_SCSI_Adapter_Metrics ON SCSI_Adapter_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE SCSI_Bus_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  SCSI_Bus INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Bus_Performance INTEGER,
  Bus_Subtree_Status INTEGER,
  Bus_Message INTEGER,
  Bus_Action INTEGER,
  Transfers_Per_Sec DOUBLE PRECISION,
  Bytes_Per_Sec DOUBLE PRECISION,
  SCSI_Bus_Pct DOUBLE PRECISION
);
CREATE INDEX IX_SCSI_Bus_Metrics ON SCSI_Bus_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE SCSI_Drive_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  SCSI_Bus INTEGER,
  Drive_Id INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Drive_Performance INTEGER,
  Drive_Subtree_Status INTEGER,
  Drive_Message INTEGER,
  Drive_Action INTEGER,
  Reads_Per_Sec DOUBLE PRECISION,
  Writes_Per_Sec DOUBLE PRECISION,
  Read_Bytes_Per_Sec DOUBLE PRECISION,
  Write_Bytes_Per_Sec DOUBLE PRECISION,
  Sec_Per_Read DOUBLE PRECISION,
  Sec_Per_Write DOUBLE PRECISION,
  Queue_Length DOUBLE PRECISION
);
CREATE INDEX IX_SCSI_Drive_Metrics ON SCSI_Drive_Metrics (Server_Id, Cfg_Time, Sample_Time);

-- ---- Storage: Fibre Channel ----

CREATE TABLE FC_Enclosure_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Storage_Id INTEGER,
  Model_Id INTEGER,
  Serial_Number VARCHAR(64),
  Name VARCHAR(255),
  Model_Name VARCHAR(255)
);
CREATE INDEX IX_FC_Enclosure_Cfg ON FC_Enclosure_Cfg (Server_Id, Cfg_Time);

CREATE TABLE FC_HBA_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  PCI_Slot INTEGER,
  Model_Id INTEGER,
  Model_Name VARCHAR(255)
);
CREATE INDEX IX_FC_HBA_Cfg ON FC_HBA_Cfg (Server_Id, Cfg_Time);

CREATE TABLE FC_Logical_Drive_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Storage_Id INTEGER,
  Logical_Drive_Id INTEGER,
  OS_Physical_Disk INTEGER,
  RAID_Level INTEGER,
  MB INTEGER
);
CREATE INDEX IX_FC_Logical_Drive_Cfg ON FC_Logical_Drive_Cfg (Server_Id, Cfg_Time);

CREATE TABLE FC_Enclosure_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Storage_Id INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Enclosure_Performance INTEGER,
  Enclosure_Subtree_Status INTEGER,
  Enclosure_Message INTEGER,
  Enclosure_Action INTEGER,
  Transfers_Per_Sec DOUBLE PRECISION,
  Bytes_Per_Sec DOUBLE PRECISION,
  Sec_Per_Transfer DOUBLE PRECISION,
  Enclosure_Queue DOUBLE PRECISION
);
CREATE INDEX IX_FC_Enclosure_Metrics ON FC_Enclosure_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE FC_HBA_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  HBA_Performance INTEGER,
  HBA_Subtree_Status INTEGER,
  HBA_Message INTEGER,
  HBA_Action INTEGER,
  Transfers_Per_Sec DOUBLE PRECISION,
  Bytes_Per_Sec DOUBLE PRECISION,
  Sec_Per_Transfer DOUBLE PRECISION,
  HBA_Queue DOUBLE PRECISION
);
CREATE INDEX IX_FC_HBA_Metrics ON FC_HBA_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE FC_Logical_Drive_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Storage_Id INTEGER,
  Logical_Drive_Id INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Reads_Per_Sec DOUBLE PRECISION,
  Writes_Per_Sec DOUBLE PRECISION,
  Read_Bytes_Per_Sec DOUBLE PRECISION,
  Write_Bytes_Per_Sec DOUBLE PRECISION,
  Sec_Per_Read DOUBLE PRECISION,
  Sec_Per_Write DOUBLE PRECISION,
  Queue_Length DOUBLE PRECISION
);
CREATE INDEX IX_FC_Logical_Drive_Metrics ON FC_Logical_Drive_Metrics (Server_Id, Cfg_Time, Sample_Time);

-- ---- Catalogue ----

-- Server models: processor sockets and hyperthreading.
CREATE TABLE Supported_Servers (
  Model_Name VARCHAR(255) NOT NULL,
  Max_Processors INTEGER DEFAULT 0 NOT NULL,
  Hyper_Threading_Support INTEGER DEFAULT 0 NOT NULL
);

-- The PCI buses of each server model, in display order.
CREATE TABLE Supported_Server_PCI (
  Model_Name VARCHAR(255) NOT NULL,
  Bus_Number INTEGER NOT NULL,
  Bus_Sort_Order INTEGER,
  Bus_Name VARCHAR(255),
  Supported_PCI INTEGER,
  Display_Bus INTEGER DEFAULT 1 NOT NULL
);

-- Network cards by model number ("KD" and digits).
CREATE TABLE Supported_NICs (
  Model_Id VARCHAR(32) NOT NULL,
  Model_Name VARCHAR(255),
  Embedded INTEGER DEFAULT 0 NOT NULL,
  Multi_Port INTEGER DEFAULT 0 NOT NULL,
  Base_Card INTEGER DEFAULT 0 NOT NULL,
  Daughter_Card INTEGER DEFAULT 0 NOT NULL,
  Supported_Mbit INTEGER DEFAULT 0 NOT NULL,
  Supported_PCI INTEGER DEFAULT 0 NOT NULL
);

-- Operating systems whose servers discovery accepts.
CREATE TABLE Supported_Software (
  OS_Name VARCHAR(255) NOT NULL
);

-- ---- Message texts (one language per installation) ----

CREATE TABLE Analysis_Message (
  Message_Id INTEGER NOT NULL PRIMARY KEY,
  Message VARCHAR(2000)
);

CREATE TABLE Action_Message (
  Message_Id INTEGER NOT NULL PRIMARY KEY,
  Message VARCHAR(2000)
);

-- ---- Catalogue: SCSI drives and enclosures ----

-- Drive parts: capacity, rotation speed, plug type (1 hot-plug) and the SCSI
-- protocol code the part supports (22-73).
CREATE TABLE Supported_SCSI_Drives (
  Part_Number VARCHAR(32) NOT NULL PRIMARY KEY,
  Drive_MB INTEGER DEFAULT 0 NOT NULL,
  RPM INTEGER DEFAULT 0 NOT NULL,
  Plug_Type INTEGER DEFAULT 0 NOT NULL,
  Model_Name VARCHAR(255),
  Supported_SCSI INTEGER DEFAULT 1 NOT NULL
);

-- The model numbers the agents report (last word of the model text) for
-- each drive part; several makers' models may share one part.
CREATE TABLE Supported_SCSI_Drive_Models (
  Model_Number VARCHAR(64) NOT NULL,
  Part_Number VARCHAR(32) NOT NULL
);

-- Drive enclosures and cages by the model text the agents report; the bay
-- of SCSI id 0 (0: no bay numbering) and the SCSI protocol code supported.
CREATE TABLE Supported_SCSI_Enclosures (
  Model_String VARCHAR(64) NOT NULL,
  Model_Name VARCHAR(255),
  First_Bay_Number INTEGER DEFAULT 0 NOT NULL,
  Supported_SCSI INTEGER DEFAULT 1 NOT NULL
);

-- ---- Catalogue: SCSI host adapters ----

-- SCSI host adapters by the model id the agents report: the PCI mode code
-- and SCSI protocol code supported, the number of ports and the short name
-- of the tree label.
CREATE TABLE Supported_SCSI_Controllers (
  Model_Id INTEGER NOT NULL,
  Model_Name VARCHAR(255),
  Supported_PCI INTEGER DEFAULT 1 NOT NULL,
  Supported_SCSI INTEGER DEFAULT 1 NOT NULL,
  Port_Qty INTEGER DEFAULT 0 NOT NULL,
  Short_Model_Name VARCHAR(64)
);

-- ---- Catalogue: Fibre Channel storage ----

-- Array controllers inside external Fibre Channel storage boxes, by the
-- model number the agents report; link speed in Gbit/s.
CREATE TABLE Supported_FCA_Controllers (
  Model_Id INTEGER NOT NULL PRIMARY KEY,
  Model_Name VARCHAR(255),
  Supported_Gbit INTEGER DEFAULT 1 NOT NULL
);

-- External storage boxes by model number: full and short names (the short
-- one is in the tree label), link speed in Gbit/s.
CREATE TABLE Supported_External_Storage (
  Model_Id INTEGER NOT NULL PRIMARY KEY,
  Model_Name VARCHAR(255),
  Short_Model_Name VARCHAR(64),
  External_Supported_Gbit INTEGER DEFAULT 1 NOT NULL
);

-- Fibre Channel host bus adapters by model number: names, link speed in
-- Gbit/s and the PCI mode code the card supports.
CREATE TABLE Supported_FC_HBAs (
  Model_Id INTEGER NOT NULL PRIMARY KEY,
  Model_Name VARCHAR(255),
  Short_Model_Name VARCHAR(64),
  Supported_Gbit INTEGER DEFAULT 1 NOT NULL,
  Supported_PCI INTEGER DEFAULT 16 NOT NULL
);

-- The PCI device names under which a host bus adapter model shows in the
-- agents' PCI tables.
CREATE TABLE Supported_FC_HBA_Names (
  PCI_Name VARCHAR(255) NOT NULL,
  Model_Id INTEGER NOT NULL
);
-- ---- Catalogue: Rampart array controllers ----

-- Array controller models by the model id the agents report: names, the PCI
-- mode code and SCSI protocol code supported, the cache's throughput in
-- bytes per second and whether an optimised read cache is supported (1).
CREATE TABLE Supported_Rampart_Array_Controllers (
  Model_Id INTEGER NOT NULL PRIMARY KEY,
  Model_Name VARCHAR(255),
  Short_Model_Name VARCHAR(64),
  Supported_PCI INTEGER DEFAULT 1 NOT NULL,
  Supported_SCSI INTEGER DEFAULT 1 NOT NULL,
  Cache_Throughput INTEGER DEFAULT 0 NOT NULL,
  Optimized_Read_Cache_Support INTEGER DEFAULT 0 NOT NULL
);

-- ---- Storage: Rampart array controllers ----

CREATE TABLE Rampart_Array_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  PCI_Slot INTEGER,
  Model_Id INTEGER,
  Model_Name VARCHAR(255)
);
CREATE INDEX IX_Rampart_Array_Cfg ON Rampart_Array_Cfg (Server_Id, Cfg_Time);

CREATE TABLE RA_Drive_Array_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Drive_Array VARCHAR(1)
);
CREATE INDEX IX_RA_Drive_Array_Cfg ON RA_Drive_Array_Cfg (Server_Id, Cfg_Time);

CREATE TABLE RA_Logical_Drive_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Logical_Drive_Id INTEGER,
  OS_Physical_Disk INTEGER,
  Drive_Array VARCHAR(1),
  Disk_Qty INTEGER,
  RAID_Level INTEGER,
  Stripe_KB INTEGER,
  MB INTEGER
);
CREATE INDEX IX_RA_Logical_Drive_Cfg ON RA_Logical_Drive_Cfg (Server_Id, Cfg_Time);

CREATE TABLE RA_SCSI_Bus_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  SCSI_Bus INTEGER,
  Model_Id VARCHAR(255),
  Model_Name VARCHAR(255)
);
CREATE INDEX IX_RA_SCSI_Bus_Cfg ON RA_SCSI_Bus_Cfg (Server_Id, Cfg_Time);

CREATE TABLE RA_Drive_Cfg (
  Server_Id VARCHAR(64) NOT NULL,
  Cfg_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Drive_Id INTEGER,
  Drive_Array VARCHAR(1),
  SCSI_Bus INTEGER,
  SCSI_Id INTEGER,
  Configured INTEGER,
  Model_Id VARCHAR(255),
  Drive_MB INTEGER,
  RPM INTEGER,
  Model_Name VARCHAR(255)
);
CREATE INDEX IX_RA_Drive_Cfg ON RA_Drive_Cfg (Server_Id, Cfg_Time);

CREATE TABLE Rampart_Array_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Cntlr_Performance INTEGER,
  Cntlr_Subtree_Status INTEGER,
  Cntlr_Message INTEGER,
  Cntlr_Action INTEGER,
  Transfers_Per_Sec DOUBLE PRECISION,
  Bytes_Per_Sec DOUBLE PRECISION,
  Sec_Per_Transfer DOUBLE PRECISION,
  Cntlr_Queue DOUBLE PRECISION,
  Cntlr_Queue_Pct DOUBLE PRECISION
);
CREATE INDEX IX_Rampart_Array_Metrics ON Rampart_Array_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE RA_Drive_Array_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Drive_Array VARCHAR(1),
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Array_Performance INTEGER,
  Array_Subtree_Status INTEGER,
  Array_Message INTEGER,
  Array_Action INTEGER,
  Disk_Reads_Per_Sec DOUBLE PRECISION,
  Disk_Read_Bytes_Per_Sec BIGINT,
  Disk_Sec_Per_Read DOUBLE PRECISION,
  Disk_Writes_Per_Sec DOUBLE PRECISION,
  Disk_Write_Bytes_Per_Sec DOUBLE PRECISION,
  Disk_Sec_Per_Write DOUBLE PRECISION,
  Disk_Queue_Length DOUBLE PRECISION
);
CREATE INDEX IX_RA_Drive_Array_Metrics ON RA_Drive_Array_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE RA_Logical_Drive_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  Logical_Drive_Id INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Reads_Per_Sec DOUBLE PRECISION,
  Writes_Per_Sec DOUBLE PRECISION,
  Read_Bytes_Per_Sec DOUBLE PRECISION,
  Write_Bytes_Per_Sec DOUBLE PRECISION,
  Sec_Per_Read DOUBLE PRECISION,
  Sec_Per_Write DOUBLE PRECISION,
  Queue_Length DOUBLE PRECISION
);
CREATE INDEX IX_RA_Logical_Drive_Metrics ON RA_Logical_Drive_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE RA_SCSI_Bus_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  SCSI_Bus INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Bus_Performance INTEGER,
  Bus_Subtree_Status INTEGER,
  Bus_Message INTEGER,
  Bus_Action INTEGER,
  Transfers_Per_Sec DOUBLE PRECISION,
  Bytes_Per_Sec DOUBLE PRECISION,
  SCSI_Bus_Pct DOUBLE PRECISION
);
CREATE INDEX IX_RA_SCSI_Bus_Metrics ON RA_SCSI_Bus_Metrics (Server_Id, Cfg_Time, Sample_Time);

CREATE TABLE RA_Drive_Metrics (
  Server_Id VARCHAR(64) NOT NULL,
  Sample_Time TIMESTAMP NOT NULL,
  Cntlr_Id INTEGER,
  SCSI_Bus INTEGER,
  Drive_Id INTEGER,
  Cfg_Time TIMESTAMP NOT NULL,
  Node_Seq INTEGER,
  Drive_Performance INTEGER,
  Drive_Subtree_Status INTEGER,
  Drive_Message INTEGER,
  Drive_Action INTEGER,
  Reads_Per_Sec DOUBLE PRECISION,
  Writes_Per_Sec DOUBLE PRECISION,
  Read_Bytes_Per_Sec DOUBLE PRECISION,
  Write_Bytes_Per_Sec DOUBLE PRECISION,
  Sec_Per_Read DOUBLE PRECISION,
  Sec_Per_Write DOUBLE PRECISION,
  Queue_Length DOUBLE PRECISION
);
CREATE INDEX IX_RA_Drive_Metrics ON RA_Drive_Metrics (Server_Id, Cfg_Time, Sample_Time);
