// Lets a folder that has only headers so far still form a library.
