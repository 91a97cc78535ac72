// Resolution scaling: the layout is designed for 96 pixels per inch and is
// scaled once, when the window is built, for screens of other resolutions.
#pragma once

// The factor for a screen of `dpi` pixels per inch; 1 when the resolution is
// unknown (zero, negative or not a number).
double ScaleFactor(double dpi);

// A layout length scaled by `factor`, rounded to the nearest pixel.
int Scaled(int length, double factor);
