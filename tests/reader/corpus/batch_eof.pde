{ A BATCH list that ends with the file. }
BATCH 'a.pde'
