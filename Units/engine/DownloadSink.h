#pragma once

#include <QString>

#include <cstddef>

class TDownloaderThread;

// The last reply chunk that was not bzip2 data, read in the system's 8-bit code page.
extern QString serverReply;

// The write callback of every file request: decompresses the run of bzip2 streams while it arrives, one
// stream per record of the download list from the driver's `current` on, writes and hashes each file,
// compares its digest with the manifest's and moves `current` on. Returns 0 to fail the request.
std::size_t FileWriteCallback(char* data, std::size_t size, std::size_t nmemb, void* driver);

// Closes the output file the sink left open (after a failed request).
void CloseSinkFile(TDownloaderThread& driver);

// No custom allocator for the decompressor.
void ClearDecompressorAllocators();
