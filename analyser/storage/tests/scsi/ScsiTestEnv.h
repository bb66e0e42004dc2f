#pragma once
// The SCSI family's test program: the own database with the drive and
// enclosure catalogue loaded (once per engine).
namespace scsitest {

// Points the analyser back at the own database after a failure test.
void UseOwnDatabase();

}  // namespace scsitest
