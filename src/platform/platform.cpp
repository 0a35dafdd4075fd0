// Linux layers for what the program needs of its host; see the headers in this folder.
