TITLE "x"
END garbage after the end-of-file mark
