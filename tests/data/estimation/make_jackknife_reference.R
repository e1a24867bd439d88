# Reference numbers for jackknife standard errors, from R's survey package.
#
# Two small samples, written as they are (no random numbers):
#   jackknife_issue_sample.csv: five records, strata A (2 PSUs) and B (3 PSUs);
#   jackknife_sample.csv: 18 records in 9 PSUs of 2 records, with a stratum
#     column of unequal sizes (st: 2, 3 and 4 PSUs) and one of equal sizes
#     (st_eq: 3 x 3 PSUs), a real y, a positive x, a domain and a category.
# Designs (PSU ids, weights w, strata as named) turned into jackknife
# replicate weights with as.svrepdesign: JK1 without strata, JKn with them
# (replicate weights n_h / (n_h - 1) within the deleted PSU's stratum,
# coefficient (n_h - 1) / n_h). `se` centres the replicate estimates on their
# mean (mse = FALSE), `se_mse` on the full-sample estimate (mse = TRUE).
#
# Run from this folder: Rscript make_jackknife_reference.R
# It writes the two samples and jackknife_reference.csv.
suppressPackageStartupMessages(library(survey))

issue <- data.frame(st = c("A", "A", "B", "B", "B"), psu = 1:5, w = c(1, 1, 1, 2, 3), z = c(1, 3, 2, 6, 10))
write.csv(issue, "jackknife_issue_sample.csv", row.names = FALSE, quote = FALSE)

d <- data.frame(
  psu = rep(1:9, each = 2),
  st = rep(c("A", "A", "B", "B", "B", "C", "C", "C", "C"), each = 2),
  st_eq = rep(c("E1", "E2", "E3"), each = 6),
  w = c(2, 3, 1.5, 2.5, 4, 1, 3, 3, 2, 5, 1, 2, 2.5, 2.5, 3, 1.5, 4, 2),
  y = c(12.5, 7.25, 3, 9.5, 14, 6.75, 8, 11.5, 2.25, 10, 5.5, 13, 7, 4.5, 9.75, 15.25, 6, 8.5),
  x = c(3, 2.5, 1.5, 4, 5, 2, 3.5, 2, 1, 4.5, 2, 3, 2.5, 1.5, 3, 4, 2, 3.5),
  dom = c("d1", "d2", "d2", "d1", "d1", "d1", "d2", "d1", "d1", "d2", "d2", "d1", "d1", "d2", "d2", "d1", "d2", "d1"),
  cat = c("a", "b", "c", "a", "b", "b", "a", "c", "c", "a", "b", "a", "c", "b", "a", "b", "c", "a"),
  stringsAsFactors = FALSE
)
write.csv(d, "jackknife_sample.csv", row.names = FALSE, quote = FALSE)

out <- data.frame()
add <- function(data, design, param, y, x, by, level, category, est, se, se_mse) {
  out <<- rbind(out, data.frame(data = data, design = design, param = param, y = y, x = x, by = by,
                                level = level, category = category, est = est, se = se, se_mse = se_mse,
                                stringsAsFactors = FALSE))
}

pair <- function(des, type) {
  list(plain = as.svrepdesign(des, type = type, mse = FALSE), mse = as.svrepdesign(des, type = type, mse = TRUE))
}

designs <- list(
  list(data = "issue", name = "JKn", reps = pair(svydesign(ids = ~psu, strata = ~st, weights = ~w, data = issue), "JKn")),
  list(data = "sample", name = "JK1", reps = pair(svydesign(ids = ~psu, weights = ~w, data = d), "JK1")),
  list(data = "sample", name = "JKn_unequal",
       reps = pair(svydesign(ids = ~psu, strata = ~st, weights = ~w, data = d), "JKn")),
  list(data = "sample", name = "JKn_equal",
       reps = pair(svydesign(ids = ~psu, strata = ~st_eq, weights = ~w, data = d), "JKn"))
)

for (D in designs) {
  p <- D$reps$plain
  q <- D$reps$mse
  if (D$data == "issue") {
    m <- svymean(~z, p)
    add("issue", D$name, "Mean", "z", "", "", "", "", coef(m)[[1]], SE(m)[[1]], SE(svymean(~z, q))[[1]])
    t <- svytotal(~z, p)
    add("issue", D$name, "Total", "z", "", "", "", "", coef(t)[[1]], SE(t)[[1]], SE(svytotal(~z, q))[[1]])
    next
  }
  m <- svymean(~y, p)
  add("sample", D$name, "Mean", "y", "", "", "", "", coef(m)[[1]], SE(m)[[1]], SE(svymean(~y, q))[[1]])
  t <- svytotal(~y, p)
  add("sample", D$name, "Total", "y", "", "", "", "", coef(t)[[1]], SE(t)[[1]], SE(svytotal(~y, q))[[1]])
  r <- svyratio(~y, ~x, p)
  add("sample", D$name, "Ratio", "y", "x", "", "", "", coef(r)[[1]], SE(r)[[1]], SE(svyratio(~y, ~x, q))[[1]])

  pr <- svymean(~factor(cat), p)
  pr_q <- svymean(~factor(cat), q)
  for (k in sort(unique(d$cat))) {
    nm <- paste0("factor(cat)", k)
    add("sample", D$name, "Proportion", "cat", "", "", "", k, coef(pr)[[nm]],
        setNames(as.vector(SE(pr)), names(coef(pr)))[[nm]], setNames(as.vector(SE(pr_q)), names(coef(pr_q)))[[nm]])
  }

  b <- svyby(~y, ~dom, p, svymean)
  b_q <- svyby(~y, ~dom, q, svymean)
  for (i in seq_len(nrow(b))) {
    add("sample", D$name, "Mean", "y", "", "dom", b$dom[i], "", b$y[i], as.vector(SE(b))[i], as.vector(SE(b_q))[i])
  }
}

out$est <- sprintf("%.17g", out$est)
out$se <- sprintf("%.17g", out$se)
out$se_mse <- sprintf("%.17g", out$se_mse)
write.csv(out, "jackknife_reference.csv", row.names = FALSE, quote = TRUE)
