// The descriptor frames are written to. Provider libraries run inside this process and may
// print; frames must never mix with that output, so at start-up the channel moves to a private
// duplicate of standard output and descriptor 1 is pointed at standard error.
#pragma once

namespace zolvane {

// Call once at start-up, before anything can print.
void protectFrameChannel();

// Enlarges the pipes of standard input and of the frame channel to the largest size the system
// lets this user have: a browser then hands over a large message with far fewer wake-ups (one
// browser slows down with the square of the message size on a small pipe). Descriptors that
// are not pipes, and sizes the system refuses, are left as they are.
void enlargeFramePipes();

// Where frames go: the private duplicate, or descriptor 1 when protection could not be set up.
int frameOutputFd();

// Sends frames to `fd` instead (tests and fuzz targets that run the loop in-process).
void useFrameOutput(int fd);

}  // namespace zolvane
