#pragma once
// The agent's objects that name a server: its serial number (the key the
// service monitors it by), model and operating system. The service reads
// them at each configuration load; the set-up's registration of a server
// records them in the management stand-in.
inline constexpr const char* kServerSerialNumberOid = ".1.3.6.1.4.1.232.2.2.2.1.0";
inline constexpr const char* kServerModelOid = ".1.3.6.1.4.1.232.2.2.4.2.0";
inline constexpr const char* kServerOsNameOid = ".1.3.6.1.4.1.232.11.2.2.1.0";
inline constexpr const char* kServerOsVersionOid = ".1.3.6.1.4.1.232.11.2.2.2.0";
inline constexpr const char* kServerOsDescriptionOid = ".1.3.6.1.4.1.232.11.2.2.3.0";
