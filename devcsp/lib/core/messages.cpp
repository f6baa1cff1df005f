/*
 * Gives the Russian text for an error code, in the code page of the interface. The texts are kept
 * as UTF-8 in a constant table, and messageText searches it and converts the one it finds on each
 * call. Nothing is cached or changed, so calls need no order and no lock.
 */
#include "devcsp/lib/core/messages.h"

#include <array>
#include <string_view>

#include "devcsp/lib/core/cp1251.h"
#include "devcsp/lib/core/msg_codes.h"

namespace devcsp {
namespace {

// The view points at a string literal, which lasts as long as the library is loaded, so nothing
// here owns or frees memory.
struct Message {
    DWORD code;
    std::string_view utf8;
};

// The order of the entries is free, but if a code appears twice the first entry wins. Each text
// must use only characters Windows-1251 has, or its code will look as if it had no message. Keep
// the size equal to the number of entries: a spare one would be zero-filled and match code 0. The
// file itself must stay in UTF-8, since the bytes of the literals are converted as such.
constexpr std::array<Message, 50> kMessages = {{
    {ERROR_FILE_NOT_FOUND, "Не удается найти указанный файл."},
    {ERROR_ACCESS_DENIED, "Отказано в доступе."},
    {ERROR_INVALID_HANDLE, "Неверный дескриптор."},
    {ERROR_NOT_ENOUGH_MEMORY, "Недостаточно памяти для обработки команды."},
    {ERROR_INVALID_PARAMETER, "Параметр задан неверно."},
    {ERROR_CALL_NOT_IMPLEMENTED, "Эта функция не поддерживается."},
    {ERROR_INSUFFICIENT_BUFFER, "Буфер слишком мал для текста сообщения."},
    {ERROR_MORE_DATA, "Имеются дополнительные данные."},
    {ERROR_NO_MORE_ITEMS, "Больше элементов нет."},
    {ERROR_MR_MID_NOT_FOUND, "Не найден текст сообщения для этого кода."},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "Текст сообщения на указанном языке отсутствует."},
    {E_INVALIDARG, "Неверный аргумент."},
    {NTE_BAD_UID, "Неправильный дескриптор криптопровайдера."},
    {NTE_BAD_HASH, "Неправильное значение хэша."},
    {NTE_BAD_KEY, "Неправильный ключ."},
    {NTE_BAD_LEN, "Неправильная длина данных."},
    {NTE_BAD_DATA, "Неправильные данные."},
    {NTE_BAD_SIGNATURE, "Подпись неверна."},
    {NTE_BAD_ALGID, "Указан неправильный алгоритм."},
    {NTE_BAD_FLAGS, "Указаны неправильные флаги."},
    {NTE_BAD_TYPE, "Указан неправильный тип параметра."},
    {NTE_BAD_HASH_STATE, "Хэш не может быть использован в этом состоянии."},
    {NTE_NO_KEY, "Ключ не существует."},
    {NTE_NO_MEMORY, "Недостаточно памяти для выполнения операции."},
    {NTE_BAD_PUBLIC_KEY, "Неправильный открытый ключ."},
    {NTE_BAD_KEYSET, "Набор ключей не существует."},
    {NTE_PROV_TYPE_NOT_DEF, "Тип криптопровайдера не определен."},
    {NTE_KEYSET_NOT_DEF, "Криптопровайдер с таким именем не определен."},
    {NTE_BAD_KEYSET_PARAM, "Неправильное имя контейнера."},
    {NTE_FAIL, "Внутренняя ошибка криптопровайдера."},
    {NTE_SILENT_CONTEXT, "Требуется ввод пароля, но контекст получен без интерфейса пользователя."},
    {kMsgError, "Ошибка при выполнении операции с криптографическим сообщением."},
    {kInvalidMsgType, "Неправильный тип криптографического сообщения."},
    {kAuthAttrMissing, "В криптографическом сообщении нет ожидаемого подписанного атрибута."},
    {kHashValue, "Значение хэша не совпадает с подписанным."},
    {kInvalidIndex, "Неправильное значение индекса."},
    {kControlType, "Неправильный тип управляющей операции."},
    {kAttributesMissing, "В криптографическом сообщении нет запрошенных атрибутов."},
    {ERROR_WINHTTP_TIMEOUT, "Истекло время ожидания ответа службы."},
    {ERROR_WINHTTP_CANNOT_CONNECT, "Не удается установить соединение со службой."},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "Служба вернула недопустимый ответ."},
    {CRYPT_E_REVOKED, "Сертификат отозван."},
    {CRYPT_E_REVOCATION_OFFLINE,
     "Не удалось проверить отзыв сертификата: нет действительных сведений об отзыве."},
    {CERT_E_UNTRUSTEDROOT, "Цепочка сертификатов не доходит до доверенного корневого сертификата."},
    {CRYPT_E_NOT_FOUND, "Объект или свойство не найдено."},
    {CRYPT_E_EXISTS, "Объект или свойство уже существует."},
    {CRYPT_E_NO_KEY_PROPERTY, "Сертификат не связан с закрытым ключом."},
    {CRYPT_E_ASN1_BADTAG, "Ошибка ASN.1: неправильная структура данных."},
    {SCARD_E_NO_SUCH_CERTIFICATE, "Сертификат ключа не найден."},
    {SCARD_W_WRONG_CHV, "Неправильный пароль (PIN-код) контейнера."},
}};

}  // namespace

// Returns nothing in two cases the caller cannot tell apart: the code is not in the table, or its
// text does not convert. The result has no line break or code number added.
std::optional<std::string> messageText(DWORD code) {
    for (const Message& message : kMessages) {
        if (message.code == code) {
            // The length changes here, so buffer sizes must be taken from the result and not from
            // the table: "Неправильный ключ." is 34 bytes in UTF-8 and 18 in Windows-1251.
            return utf8ToCp1251(message.utf8);
        }
    }
    // No general text stands in for an unknown code; what to do then is left to the caller.
    return std::nullopt;
}

}  // namespace devcsp
