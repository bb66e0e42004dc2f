-- Operating systems whose servers discovery accepts: the OSName texts that
-- the management software records for a server (compared without regard to
-- case or trailing blanks). The analyser's disk and file-system pages need
-- the Windows server agents, so only Windows server systems are listed.
INSERT INTO Supported_Software (OS_Name) VALUES ('Microsoft Windows NT Server 4.0');
INSERT INTO Supported_Software (OS_Name) VALUES ('Microsoft Windows NT Server 4.0, Enterprise Edition');
INSERT INTO Supported_Software (OS_Name) VALUES ('Microsoft Windows 2000 Server');
INSERT INTO Supported_Software (OS_Name) VALUES ('Microsoft Windows 2000 Advanced Server');
INSERT INTO Supported_Software (OS_Name) VALUES ('Microsoft Windows 2000 Datacenter Server');
INSERT INTO Supported_Software (OS_Name) VALUES ('Microsoft Windows Server 2003');
INSERT INTO Supported_Software (OS_Name) VALUES ('Microsoft Windows Server 2003, Standard Edition');
INSERT INTO Supported_Software (OS_Name) VALUES ('Microsoft Windows Server 2003, Enterprise Edition');
INSERT INTO Supported_Software (OS_Name) VALUES ('Microsoft Windows Server 2003, Web Edition');
INSERT INTO Supported_Software (OS_Name) VALUES ('Microsoft Windows Server 2003, Datacenter Edition');
