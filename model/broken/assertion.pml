/* model/check must reject this mutant: it stops on an assertion of the
   model, not on a violation of its claim. */
bool bad;

active proctype p() {
#ifdef BROKEN
  assert(false);
#endif
  bad = false
}

ltl never_bad { [] !bad }
