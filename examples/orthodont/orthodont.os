Orthodont: pituitary to pterygomaxillary fissure distance of 27 children
 distance
 age
 Subject !A
 Sex !A
orthodont.csv !SKIP 1
distance ~ mu age Sex !r Subject
residual units
