window.x = 1; // state
