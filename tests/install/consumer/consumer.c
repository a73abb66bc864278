/* Uses the installed library: a flag reader and the card-name table. */
#include <stdio.h>
#include <string.h>

#include <qub.h>

int main(void) {
  QUBSTRUCT card;
  memset(&card, 0, sizeof card);
  if (findintflag("RATE", "DEVNO=0,RATE=25") != 25 || strcmp(getCardName(1), "QUB1") != 0) {
    printf("consumer: wrong answers from the installed library\n");
    return 1;
  }
  printf("consumer: the installed library answers\n");
  return 0;
}
