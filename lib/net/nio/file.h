// Archive transfer of a data file to or from a card server over HTTP.
#pragma once

extern "C" {

// mode > 0 uploads localPath as the server's archive name; mode 0 downloads
// that archive into localPath, mode < 0 downloads it through the export
// path. 0 when the transfer finished (an answer without Content-Length
// moves nothing); -1 with a message when the local file cannot be opened,
// an upload source is shorter than its 512-byte header, the answer is not
// 2xx, or the transfer ends short of the answer's size.
int nioFile(int sock, const char* localPath, const char* name, int mode);

} // extern "C"
