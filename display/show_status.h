// The display update, as the reader thread's ShowStatus runs it on the UI
// thread: the latest line becomes the picture in `form`'s drawing area and two
// lines in its log; `linea` is left empty.
#pragma once

#include <string>

class TForm1;

void UpdateDisplay(TForm1& form, std::string& linea);
