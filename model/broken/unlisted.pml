/* model/check must reject this model: it has a claim that the script's
   list does not name, which would otherwise go unchecked. */
bool x;

active proctype p() {
  x = true
}

ltl listed { [] (x || !x) }
ltl unlisted { <> x }
