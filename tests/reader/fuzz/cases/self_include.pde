#INCLUDE "main.pde"
END
