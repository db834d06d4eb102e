{ A BATCH list that ends with END. }
BATCH
  'one.pde' two, 'three' + '.pde'; four
  delay 5 delay = 10
  repeat i = 1 to 2
    'loop' + $i
  endrepeat
END
