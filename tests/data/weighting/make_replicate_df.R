# Reference figures for the replicate degrees-of-freedom tests
# (tests/weighting/replicate_df_test.cpp), computed offline with R's survey
# package (never needed to build or run the tests):
#   Rscript make_replicate_df.R     (run in this folder)
# 4 strata x 2 PSUs x 3 records, w = 1 + stratum + 0.5 * record (both
# numbered from 0); the "zero" set adds a fifth stratum of two PSUs, each one
# record {y: 100, w: 0}. The replicate designs of both sets must give the
# same mean, SE, degrees of freedom and limits.
suppressMessages(library(survey))
options(digits = 17)

y <- c(3.1, 4.7, 5.2, 6.9, 2.8, 4.4, 7.3, 5.5, 6.1, 3.9, 4.2, 5.8,
       6.6, 7.9, 5.1, 4.8, 3.3, 6.2, 5.9, 4.1, 7.7, 6.4, 5.6, 4.9)
base <- expand.grid(rec = 0:2, psu_in = 1:2, stratum = 0:3)
base$psu <- base$stratum * 2 + base$psu_in
base$w <- 1 + base$stratum + 0.5 * base$rec
base$y <- y
base$set <- "base"
zero <- data.frame(rec = 0, psu_in = 1:2, stratum = 4, psu = 9:10, w = 0, y = 100, set = "zero")
records <- rbind(base, zero)
write.csv(records[, c("set", "stratum", "psu", "w", "y")], "replicate_df_data.csv", row.names = FALSE, quote = FALSE)

rows <- list()
for (set in c("base", "zero")) {
  d <- records[records$set == "base" | records$set == set, ]
  des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~w, data = d)
  reps <- list(JK = as.svrepdesign(des, type = "JKn"),
               BRR = as.svrepdesign(des, type = "BRR"),
               Fay = as.svrepdesign(des, type = "Fay", fay.rho = 0.5))
  for (method in names(reps)) {
    r <- reps[[method]]
    m <- svymean(~y, r)
    ci <- confint(m, df = degf(r))
    rows[[length(rows) + 1]] <- data.frame(method = method, set = set, mean = coef(m), se = SE(m),
                                           df = degf(r), lci = ci[1, 1], uci = ci[1, 2])
  }
}
write.csv(do.call(rbind, rows), "replicate_df.csv", row.names = FALSE, quote = FALSE)
