#pragma once
// The storage bases' test program: the own database with the drive
// catalogue loaded (once per engine).
namespace basetest {

// Points the analyser back at the own database after a failure test.
void UseOwnDatabase();

}  // namespace basetest
