/* model/check must reject this model: spin reads it, but its search does
   not compile, so no verdict may be taken from a pan left by another. */
bool bad;

active proctype p() {
  c_code { this is not C; }
}

ltl never_bad { [] !bad }
