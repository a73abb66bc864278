/* Calls through the hook of the one object: 42 once the start-up code of
   the later object has set it after the hook was constructed. */
#include <stdio.h>

int call_hook(void);

int main(void) {
  const int answer = call_hook();
  printf("init_order: the hook answers %d\n", answer);
  return answer == 42 ? 0 : 1;
}
