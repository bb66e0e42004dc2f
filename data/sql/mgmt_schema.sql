-- Tables of the management software's database, as far as the analyser uses
-- them: the stand-in that tests and the embedded default create. Portable SQL
-- (SQLite and PostgreSQL); statements end with ";" at the end of a line.

-- Devices the management software knows. ProductType 1 is a server.
CREATE TABLE devices (
  devicekey INTEGER NOT NULL PRIMARY KEY,
  GUID VARCHAR(64),
  name VARCHAR(255),
  ProductType INTEGER DEFAULT 1 NOT NULL
);

-- Performance status of each monitored server, written by the analyser.
CREATE TABLE kzrstatus (
  devicekey INTEGER NOT NULL,
  perfstatus INTEGER
);

CREATE TABLE DB_DEVICEINFOEX (
  DeviceKey INTEGER NOT NULL,
  SerialNumber VARCHAR(64),
  OSName VARCHAR(255),
  OSVersion VARCHAR(255),
  OSDescription VARCHAR(255),
  ProductName VARCHAR(255)
);

CREATE TABLE IPADDRESS (
  DeviceKey INTEGER NOT NULL,
  ipindex INTEGER NOT NULL,
  IPAddress VARCHAR(64),
  IPAddressNumber BIGINT
);

CREATE TABLE DEVICESNMPSETTINGS (
  DeviceKey INTEGER NOT NULL,
  monitorCommunity VARCHAR(255)
);

CREATE TABLE DC_SWINVENTORY (
  devicekey INTEGER NOT NULL,
  keyfilename VARCHAR(255),
  swversion VARCHAR(64)
);
