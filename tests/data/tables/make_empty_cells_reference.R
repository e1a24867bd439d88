# Reference numbers for the tests of independence of two-way tables with and
# without empty cells, computed offline with R's survey package (CI does not
# need R).
#
# Run from the repository root:
#   Rscript tests/data/tables/make_empty_cells_reference.R
# It writes three files under tests/data/tables/:
#   empty_cells_small.csv      14 records of one stratum and three PSUs (st,
#                              psu, w) with row variable f (a, b, c) and column
#                              variable b (0, 1); the cell (b, 0) is empty
#   empty_cells_data.csv       the records of a stratified clustered sample
#                              (stratum, psu; cluster for a one-stage design)
#                              with row variable r (hi, lo, mid) and column
#                              variable c (w, x, y, z) and the same column
#                              with the cells (hi, z) and (lo, w) emptied, cs
#   empty_cells_reference.csv  key,value: per table the Pearson X2 and the
#                              likelihood-ratio G2, the Rao-Scott F of both
#                              (second order: F, ndf, ddf, p) and the first-order
#                              chi-square p-value
suppressPackageStartupMessages(library(survey))

small <- read.csv(text = "st,psu,w,f,b
S1,1,3.71413,b,1
S1,1,4.12581,a,0
S1,1,3.32347,a,0
S1,1,2.41281,c,1
S1,1,7.10321,c,0
S1,2,5.2538,c,1
S1,2,1.2428,b,1
S1,2,4.17647,c,0
S1,3,2.67185,c,1
S1,3,5.1747,a,1
S1,3,4.85234,b,1
S1,3,4.0501,b,1
S1,3,4.51255,a,0
S1,3,3.46675,b,1")
write.csv(small, "tests/data/tables/empty_cells_small.csv", row.names = FALSE, quote = FALSE)

set.seed(31)
H <- 4
M <- 3
d <- do.call(rbind, lapply(1:H, function(h) do.call(rbind, lapply(1:M, function(m) {
  k <- 5 + ((h * m) %% 5)
  data.frame(stratum = h, psu = m, w = round(runif(k, 1, 4) * (1 + h / 3), 3),
             r = sample(c("lo", "mid", "hi"), k, replace = TRUE),
             c = sample(c("x", "y", "z", "w"), k, replace = TRUE))
}))))
d$cluster <- rep(1:8, length.out = nrow(d))[order(rep(1:8, length.out = nrow(d)))]
# The same column with two cells emptied: (hi, z) moves to (hi, y), (lo, w) to (lo, x).
d$cs <- ifelse(d$r == "hi" & d$c == "z", "y", ifelse(d$r == "lo" & d$c == "w", "x", d$c))
write.csv(d, "tests/data/tables/empty_cells_data.csv", row.names = FALSE, quote = FALSE)

out <- data.frame(key = character(), value = numeric(), stringsAsFactors = FALSE)
add <- function(key, value) out <<- rbind(out, data.frame(key = key, value = value, stringsAsFactors = FALSE))
fmt <- function(x) formatC(x, digits = 17, format = "g")

tests <- function(name, des, formula, loglin = NULL) {
  f <- svychisq(formula, des, statistic = "F")
  ch <- svychisq(formula, des, statistic = "Chisq")
  tab <- svytable(formula, des, Ntotal = nrow(des))
  x2 <- suppressWarnings(chisq.test(tab, correct = FALSE))$statistic
  p <- tab / sum(tab)
  e <- outer(rowSums(p), colSums(p))
  g2 <- 2 * nrow(des) * sum(ifelse(p > 0, p * log(p / e), 0))
  # F = X2 / tr(D): the trace of the generalised design-effect matrix.
  trace <- x2 / f$statistic
  add(paste(name, "cells", sep = "|"), sum(tab > 0))
  add(paste(name, "x2", sep = "|"), x2)
  add(paste(name, "g2", sep = "|"), g2)
  add(paste(name, "F", sep = "|"), f$statistic)
  add(paste(name, "ndf", sep = "|"), f$parameter[1])
  add(paste(name, "ddf", sep = "|"), f$parameter[2])
  add(paste(name, "F_p", sep = "|"), f$p.value)
  add(paste(name, "Chisq_p", sep = "|"), ch$p.value)
  # The likelihood-ratio form: G2 over the same trace, on the same F.
  add(paste(name, "lr_F", sep = "|"), g2 / trace)
  add(paste(name, "lr_F_p", sep = "|"), pf(g2 / trace, f$parameter[1], f$parameter[2], lower.tail = FALSE))
  if (!is.null(loglin)) {
    # Without empty cells the log-linear models give the same G2 and trace.
    a <- anova(svyloglin(loglin[[1]], des), svyloglin(loglin[[2]], des))
    add(paste(name, "loglin_lr_F", sep = "|"), a$dev$dev / sum(a$a))
  }
}

small_des <- svydesign(ids = ~psu, strata = ~st, weights = ~w, data = small, nest = TRUE)
tests("small", small_des, ~f + b)

designs <- list(
  strat = svydesign(ids = ~psu, strata = ~stratum, weights = ~w, data = d, nest = TRUE),
  clus = svydesign(ids = ~cluster, weights = ~w, data = d)
)
for (name in names(designs)) {
  des <- designs[[name]]
  tests(paste(name, "full", sep = "_"), des, ~r + c, list(~r + c, ~r * c))
  tests(paste(name, "sparse", sep = "_"), des, ~r + cs)
}

out$value <- fmt(out$value)
write.csv(out, "tests/data/tables/empty_cells_reference.csv", row.names = FALSE, quote = FALSE)
