# Writes a small pedigree and records; run once, the files are kept.
set.seed(20261217)
ped <- data.frame(
  id   = c("Bess","Clover","Daisy","Duke","Rex",  "Amber","Bruno","Cara","Dora","Eddie","Fern","Gus","Hazel",
           "Ivy","Jake","Kate","Leo","Mia","Ned","Opal"),
  sire = c("0","*",".","0","NA",  "Duke","Duke","Rex","Rex","Duke","Rex","0","Duke",
           "Bruno","Bruno","Eddie","Gus","Eddie","Bruno","Gus"),
  dam  = c("0","*",".","0","NA",  "Bess","Clover","Daisy","Bess","Daisy","Clover","Clover","Daisy",
           "Amber","Cara","Fern","Dora","Hazel","Cara","Amber"), stringsAsFactors=FALSE)
writeLines(sprintf("%s %s %s", ped$id, ped$sire, ped$dam), "pedigree.txt")
ids <- ped$id[6:20]
sex <- c("F","M","F","F","M","F","M","F","F","M","F","M","F","M","F")
y <- round(20 + ifelse(sex=="M", 2, 0) + rnorm(15, 0, 2), 1)
write.csv(data.frame(animal=ids, sex=sex, weight=y), "pedigree_data.csv", row.names=FALSE, quote=FALSE)
