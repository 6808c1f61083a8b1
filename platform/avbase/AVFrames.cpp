// Frames over AVFrame (filled in by the frame unit).
