{{{{{{{{{{ nine levels }}}}}}}}}
TITLE "x"
END
